// The board's file as a Windows run holds it. The handle the flow gets
// names a slot here rather than the file itself, so that the file can be
// let go and opened again (while the run waits for its turn, and before the
// rename) behind a handle that stays the same for the flow: a file that
// anybody holds open, with delete sharing or without, cannot be replaced by
// a rename under wine.
#pragma once

#include <windows.h>

#include <cstdint>

#include "os/file.hpp"
#include "os/windows/paths.hpp"

namespace kswitch::os::windows {

struct board_slot {
  bool used = false;
  HANDLE file = nullptr;  // null while let go
  DWORD access = 0;
  HANDLE lock = nullptr;  // the board's lock file, while the run has its turn
  wide_path path;         // the name the file was opened by
};

// The slot of an open board; null when the handle names none.
board_slot* slot_of(const board_handle& board);

// The file in the slot; null while it is let go, or when there is no slot.
inline HANDLE file_of(const board_handle& board) {
  const board_slot* slot = slot_of(board);
  return slot != nullptr ? slot->file : nullptr;
}

// What opening a name met.
enum class open_status {
  opened,
  busy,        // another program holds it open in a way that shuts this open out: try again
  denied,      // this user may not open it so
  missing,     // nothing under the name
  not_a_file,  // a directory, a device, a socket, or a link (followed by the system or not)
  failed,
};

// Opens what is stored under path (a name in an open directory) as that
// file itself, with the access and sharing asked: never through a link,
// and never a directory or a device.
open_status open_named(const wchar_t* path, DWORD access, DWORD share, HANDLE& out);

inline constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens the slot's path for an exchange, as on its first open: for reading
// and writing (and deletion, which the rename needs), or for reading only
// where the read-only attribute or the user's rights say so; busy when
// another program holds it so that it cannot be opened now.
open_result open_for_exchange(board_slot& slot);

// Where a read or a lock starts in a file.
inline OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
}

// Lets go of the run's turn, if it has one (turn.cpp).
void let_go_of_turn(board_slot& slot);

}  // namespace kswitch::os::windows

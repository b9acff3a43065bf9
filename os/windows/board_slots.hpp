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

// A regular file under the path, opened with the access asked and every
// sharing mode: others go on reading it, and another exchange may open it
// to wait its turn. Null when it is none or cannot be opened.
HANDLE open_regular(const wchar_t* path, DWORD access);

// Where a read or a lock starts in a file.
inline OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
}

// Lets go of the run's turn, if it has one (turn_lock.cpp).
void release_turn(board_slot& slot);

}  // namespace kswitch::os::windows

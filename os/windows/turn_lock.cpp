// How exchanges take turns on Windows: an exclusive byte-range lock on a
// lock file beside the board (the board's name and ".lck", hidden, never
// removed), not a lock on the board's file itself, which could then not be
// replaced while a waiting run holds it open. A byte-range lock is the file
// system's, not the session's: file servers enforce it for every machine
// that shares the folder. While a run waits, it lets go of the board's
// file, and opens the name again once its turn has come, finding the
// replacement if the run before made one.

#include <windows.h>

#include <chrono>
#include <cwchar>

#include "os/file.hpp"
#include "os/windows/board_slots.hpp"
#include "os/windows/paths.hpp"
#include "os/windows/security.hpp"

namespace kswitch::os {

namespace {

using windows::board_slot;
using windows::wide_path;

// The lock file's name: the board's own with this ending, so that a board
// always takes turns through the same file, and no board through another's.
constexpr wchar_t lock_file_ending[] = L".lck";

// How often a run that waits for its turn asks again.
constexpr DWORD lock_retry_milliseconds = 10;

// Opens the board's lock file beside it, creating it hidden the first
// time, with the board's own access list: whoever may write the board may
// take its lock. Not shared for deletion, so nobody removes it while a run
// holds it open; it is never removed at all, since a file that another run
// may just have opened to wait on cannot be removed safely. Null when it
// cannot be had.
HANDLE open_lock_file(const board_slot& slot) {
  static wide_path path;
  const std::size_t length = std::wcslen(slot.path.text);
  constexpr std::size_t ending = sizeof lock_file_ending / sizeof lock_file_ending[0];
  if (length + ending > windows::wide_path_capacity) return nullptr;
  std::wmemcpy(path.text, slot.path.text, length);
  std::wmemcpy(path.text + length, lock_file_ending, ending);
  static windows::security_buffer descriptor;
  if (!windows::access_list_of(slot.file, descriptor)) return nullptr;
  SECURITY_ATTRIBUTES security{sizeof security, &descriptor, FALSE};
  // Writable as well as readable: wine turns a lock on a handle that may
  // only read into a shared one between machines.
  const HANDLE lock = CreateFileW(path.text, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &security, OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
  return lock == INVALID_HANDLE_VALUE ? nullptr : lock;
}

enum class lock_try { had, held, unsupported, failed };

// One try for the exclusive lock on the lock file's first byte.
lock_try try_lock(HANDLE lock) {
  OVERLAPPED at = windows::at_offset(0);
  if (LockFileEx(lock, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0) return lock_try::had;
  switch (GetLastError()) {
    case ERROR_LOCK_VIOLATION:
    case ERROR_SHARING_VIOLATION:
    case ERROR_IO_PENDING:
      return lock_try::held;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return lock_try::unsupported;
    default:
      return lock_try::failed;
  }
}

DWORD milliseconds_until(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<DWORD>(left.count());
}

}  // namespace

lock_result lock_exclusive(const board_handle& file, std::chrono::steady_clock::time_point deadline,
                           turn_file_trouble&) {
  board_slot* const slot = windows::slot_of(file);
  if (slot == nullptr || slot->file == nullptr) return lock_result::failed;
  const HANDLE lock = open_lock_file(*slot);
  if (lock == nullptr) return lock_result::failed;
  lock_try tried = try_lock(lock);
  if (tried == lock_try::held) {
    // Another exchange has its turn; it can replace the file only while
    // nobody holds it open, so this one lets go of it until its own turn.
    CloseHandle(slot->file);
    slot->file = nullptr;
    while (tried == lock_try::held && milliseconds_until(deadline) > 0) {
      Sleep(lock_retry_milliseconds);
      tried = try_lock(lock);
    }
    // The name is opened again in any case: a run that waited in vain
    // still loads the board, and then refuses to save it.
    slot->file = windows::open_regular(slot->path.text, slot->access);
    if (slot->file == nullptr) slot->file = windows::open_regular(slot->path.text, GENERIC_READ);
  }
  if (tried != lock_try::had) {
    CloseHandle(lock);
    switch (tried) {
      case lock_try::held:
        return lock_result::timed_out;
      case lock_try::unsupported:
        return slot->file != nullptr ? lock_result::unsupported : lock_result::failed;
      default:
        return lock_result::failed;
    }
  }
  // A run that ends while holding its turn (killed, say) gives it up with
  // its handles: the system drops the locks of a process that is gone.
  slot->lock = lock;
  return slot->file != nullptr ? lock_result::locked : lock_result::failed;
}

void windows::release_turn(board_slot& slot) {
  if (slot.lock == nullptr) return;
  OVERLAPPED at = at_offset(0);
  UnlockFileEx(slot.lock, 0, 1, 0, &at);
  CloseHandle(slot.lock);
  slot.lock = nullptr;
}

// Every file system Windows reaches here takes byte-range locks, so the
// lock file of file systems without locks is never asked for.
lock_file_result take_lock_file(const directory&, const char*, std::chrono::steady_clock::time_point, lock_file& out,
                                lock_holder& holder) {
  out = {};
  holder = {};
  return lock_file_result::failed;
}

void release_lock_file(lock_file& lock) { lock.held = false; }

}  // namespace kswitch::os

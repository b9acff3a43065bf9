// How exchanges take turns on Windows: an exclusive byte-range lock on a
// lock file beside the board (the board's name and ".lck", hidden, never
// removed), not a lock on the board's file itself, which could then not be
// replaced while a waiting run holds it open. A byte-range lock is the file
// system's, not the session's: file servers enforce it for every machine
// that shares the folder. While a run waits, it lets go of the board's
// file, and opens the name again once its turn has come, finding the
// replacement if the run before made one, and checking it as on its first
// open.
//
// Every user who may read the lock file takes turns through it, and no
// program that reads it keeps an exchange out: it is opened for the lock
// alone, for reading and writing where it may be and for reading only where
// not (a lock needs no more), shared for both. One that is shut for a moment
// (another program holds it open without sharing it, or its access list
// keeps this user out) is waited for like a held lock. One that is a link
// (a hard link too), a directory, a device or a socket is never followed,
// created through or used.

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
using windows::open_status;
using windows::wide_path;

// The lock file's name: the board's own with this ending, so that a board
// always takes turns through the same file, and no board through another's.
constexpr wchar_t lock_file_ending[] = L".lck";
static_assert(sizeof lock_file_ending / sizeof lock_file_ending[0] == sizeof turn_file_ending &&
              lock_file_ending[1] == turn_file_ending[1] && lock_file_ending[2] == turn_file_ending[2] &&
              lock_file_ending[3] == turn_file_ending[3]);

// How often a run that waits for its turn asks again.
constexpr DWORD lock_retry_milliseconds = 10;

// Shared for reading and writing, so that no reader and no other exchange
// is shut out. Not for deletion: nobody removes or renames the lock file
// while a run holds it, which would let the next run lock a new file beside
// a run that still holds the old one.
constexpr DWORD lock_sharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

bool lock_path_of(const board_slot& slot, wide_path& out) {
  const std::size_t length = std::wcslen(slot.path.text);
  constexpr std::size_t ending = sizeof lock_file_ending / sizeof lock_file_ending[0];
  if (length + ending > windows::wide_path_capacity) return false;
  std::wmemcpy(out.text, slot.path.text, length);
  std::wmemcpy(out.text + length, lock_file_ending, ending);
  return true;
}

// The lock file's name in the board's directory, for the operator.
void name_of(const wide_path& path, file_name& out) {
  const wchar_t* last = std::wcsrchr(path.text, L'\\');
  if (!windows::narrow(last != nullptr ? last + 1 : path.text, out)) out = file_name{};
}

// Made the first time, hidden, with the board's own access list (read
// while the board is open, before any wait lets go of it, with this user
// in it as access_list_of makes it): whoever may use the board may take
// its turn. The list is set again once the file is there, since wine cuts
// the permissions it makes a file with by the umask, which can leave it to
// its maker alone. exists when something is under the name already, a
// link that leads nowhere among them.
enum class made { made, exists, failed };
made create_lock_file(const wchar_t* path, windows::security_buffer& descriptor, HANDLE& out) {
  out = nullptr;
  SECURITY_ATTRIBUTES security{sizeof security, &descriptor, FALSE};
  const HANDLE lock = CreateFileW(path, GENERIC_READ | GENERIC_WRITE | WRITE_DAC, lock_sharing, &security, CREATE_NEW,
                                  FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (lock == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? made::exists : made::failed;
  }
  SetKernelObjectSecurity(lock, DACL_SECURITY_INFORMATION, &descriptor);
  out = lock;
  return made::made;
}

// Whether the open file has a name besides the one it was opened by: a
// hard link of the board (or of any file), whose lock would shut out the
// rename over that file all the while it is held. A file system that does
// not say is taken at its name, as before links were looked for.
bool has_other_names(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(file, &info) != 0 && info.nNumberOfLinks > 1;
}

// A lock file opened is used only when it is a file of its own.
open_status of_its_own(open_status opened, HANDLE& file) {
  if (opened != open_status::opened || !has_other_names(file)) return opened;
  CloseHandle(file);
  file = nullptr;
  return open_status::not_a_file;
}

// Opens the board's lock file beside it, creating it the first time. For
// reading and writing where the user may (wine turns a lock on a handle
// that may only read into a shared one between machines), else for
// reading. Never removed, since a file that another run may just have
// opened to wait on cannot be removed safely.
open_status open_lock_file(const wchar_t* path, windows::security_buffer& board_access, HANDLE& out) {
  for (int round = 0; round < 2; ++round) {
    const open_status writable =
        of_its_own(windows::open_named(path, GENERIC_READ | GENERIC_WRITE, lock_sharing, out), out);
    if (writable == open_status::busy || writable == open_status::denied) {
      const open_status readable = of_its_own(windows::open_named(path, GENERIC_READ, lock_sharing, out), out);
      return readable == open_status::opened || readable == open_status::not_a_file ? readable : writable;
    }
    if (writable != open_status::missing) return writable;
    // Nothing there: made now, unless another run made it meanwhile, which
    // the next round opens.
    switch (create_lock_file(path, board_access, out)) {
      case made::made:
        return open_status::opened;
      case made::exists:
        continue;
      case made::failed:
        return open_status::failed;
    }
  }
  // Something to create over and nothing to open: a link that leads
  // nowhere, which is never created through.
  return open_status::not_a_file;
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

bool past(std::chrono::steady_clock::time_point deadline) { return std::chrono::steady_clock::now() >= deadline; }

// Whether a wait is over: the deadline passed, or an interruption came,
// which ends every wait at once.
bool wait_over(std::chrono::steady_clock::time_point deadline) { return past(deadline) || interruption_pending(); }

// After a wait, the board's name is opened again as on the first open: the
// file there may be the replacement of the run before, or marked read-only
// meanwhile, or held by another program, which is waited for until the
// wait is over. read_write when the turn can go on.
open_result open_board_again(board_slot& slot, std::chrono::steady_clock::time_point deadline, turn_waiting& waiting) {
  for (;;) {
    const open_result opened = windows::open_for_exchange(slot);
    if (opened != open_result::busy || wait_over(deadline)) return opened;
    waiting.pausing(deadline);
    Sleep(lock_retry_milliseconds);
  }
}

// A run refused its turn still loads the board, and then refuses to save
// it. A board another program holds without sharing is opened as a report
// opens it; where that gets nothing either, the board is closed, so that
// the load finds nothing to read (the exchange refused, as one kept out all
// the wait) rather than no board.
void open_busy_board_to_load(board_handle& file, board_slot& slot) {
  if (windows::open_named(slot.path.text, GENERIC_READ, windows::share_all, slot.file) != open_status::opened)
    close_board(file);
}

}  // namespace

// Every file system Windows reaches here takes byte-range locks: the lock
// file's lock is the whole turn, and one that cannot be had (unsupported)
// cannot be helped by a lock file of the other kind. The board's own
// directory and name are those of the open board's slot.
turn_result take_turn(board_handle& file, const directory&, const char*, std::chrono::steady_clock::time_point deadline,
                      held_turn& held, turn_obstacle& in_the_way, turn_waiting& waiting) {
  held = {};
  in_the_way = {};
  board_slot* const slot = windows::slot_of(file);
  if (slot == nullptr || slot->file == nullptr) return turn_result::failed;
  static wide_path path;
  if (!lock_path_of(*slot, path)) return turn_result::failed;
  static windows::security_buffer board_access;
  if (!windows::access_list_of(slot->file, board_access)) return turn_result::failed;
  const auto refused = [&](turn_obstacle::kind why) {
    in_the_way.why = why;
    name_of(path, in_the_way.name);
  };

  HANDLE lock = nullptr;
  bool let_go = false;
  // Refused, the board is loaded all the same (and the save refused): a
  // board let go while waiting is opened again for that, as for the
  // exchange where it can be.
  const auto give_up = [&](turn_result result) {
    if (lock != nullptr) CloseHandle(lock);
    if (let_go && windows::open_for_exchange(*slot) == open_result::busy) open_busy_board_to_load(file, *slot);
    return result;
  };
  for (;;) {
    turn_obstacle::kind stood = turn_obstacle::kind::turn_file_shut;
    if (lock == nullptr) {
      switch (open_lock_file(path.text, board_access, lock)) {
        case open_status::opened:
        case open_status::busy:
        case open_status::denied:
          break;
        case open_status::not_a_file:
          refused(turn_obstacle::kind::turn_file_unusable);
          return give_up(turn_result::failed);
        default:
          return give_up(turn_result::failed);
      }
    }
    if (lock != nullptr) {
      const lock_try tried = try_lock(lock);
      if (tried == lock_try::had) break;
      if (tried != lock_try::held) return give_up(turn_result::failed);
      stood = turn_obstacle::kind::turn_file_locked;
    }
    if (interruption_pending()) return give_up(turn_result::interrupted);
    if (past(deadline)) {
      refused(stood);
      return give_up(turn_result::timed_out);
    }
    if (!let_go) {
      // Another exchange has its turn; it can replace the file only while
      // nobody holds it open, so this one lets go of it until its own turn.
      CloseHandle(slot->file);
      slot->file = nullptr;
      let_go = true;
    }
    waiting.pausing(deadline);
    Sleep(lock_retry_milliseconds);
  }
  // A run that ends while holding its turn (killed, say) gives it up with
  // its handles: the system drops the locks of a process that is gone.
  slot->lock = lock;
  if (!let_go) return turn_result::held;
  const open_result again = open_board_again(*slot, deadline, waiting);
  if (again == open_result::read_write) return turn_result::held;
  // Read-only now, or busy all the wait, or gone: no turn. What a plain
  // open for reading still gets is loaded.
  windows::let_go_of_turn(*slot);
  if (again != open_result::busy) return turn_result::failed;
  open_busy_board_to_load(file, *slot);
  return interruption_pending() ? turn_result::interrupted : turn_result::timed_out;
}

void windows::let_go_of_turn(board_slot& slot) {
  if (slot.lock == nullptr) return;
  OVERLAPPED at = at_offset(0);
  UnlockFileEx(slot.lock, 0, 1, 0, &at);
  CloseHandle(slot.lock);
  slot.lock = nullptr;
}

// The lock file's lock is the slot's, and goes when the board is closed.
void release_turn(held_turn&) {}

}  // namespace kswitch::os

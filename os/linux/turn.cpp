// The turn on Linux, in the order every exchange takes it: the lock of the
// file beside the board that the Windows build locks too (kirwel.dat.lck),
// so that Linux and Windows runs on one folder take one turn; the locks on
// the board's open file (an open-file-description lock and flock()); and
// the lock file ".<board>.dotlock" (lock_file.cpp), the one turn of those
// whose file system locks nothing. The lock file goes first, while the locks
// still keep every other exchange out (release_turn, then close_board).

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "format/ascii_case.hpp"
#include "os/file.hpp"
#include "os/linux/descriptors.hpp"
#include "os/linux/lock_file.hpp"
#include "os/poll.hpp"

namespace kswitch::os {

// ---- The locks on the board's open file ------------------------------------

namespace {

enum class try_result { had, busy, unsupported, failed };

try_result lock_kind(int result) {
  if (result == 0) return try_result::had;
  if (errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP) return try_result::unsupported;
  if (errno == EAGAIN || errno == EACCES || errno == EWOULDBLOCK) return try_result::busy;
  return try_result::failed;
}

// An open-file-description lock belongs to this open file, not to the
// process, and goes with its last descriptor.
try_result try_record_lock(int fd, short type) {
  struct flock whole {};
  whole.l_type = type;
  whole.l_whence = SEEK_SET;
  int result;
  do result = ::fcntl(fd, F_OFD_SETLK, &whole);
  while (result != 0 && errno == EINTR);
  return lock_kind(result);
}

try_result try_flock(int fd) {
  int result;
  do result = ::flock(fd, LOCK_EX | LOCK_NB);
  while (result != 0 && errno == EINTR);
  return lock_kind(result);
}

enum class lock_result { locked, unsupported, timed_out, interrupted, failed };

// Both an open-file-description lock (fcntl) and flock() on the board's
// open file, not on the process, so that a program locking either way is
// waited for; where the file system offers only one of them, that one
// (unsupported only when it offers neither, as some network file systems
// do). Both go when the descriptor is closed.
lock_result lock_exclusive(const board_handle& file, std::chrono::steady_clock::time_point deadline,
                           turn_waiting& waiting) {
  // The record lock first, flock() only once it is had: every run of this
  // tool takes them in that order, so two runs never each hold one and
  // wait for the other. Both belong to the one open file, so they never
  // conflict with each other, not even where a network file system makes
  // flock() a record lock on the server (the owner is the open file for
  // both).
  const int fd = static_cast<int>(file.native);
  lock_result had = lock_result::failed;
  const poll_end end = poll_until(deadline, &waiting, [&] {
    const try_result record = try_record_lock(fd, F_WRLCK);
    if (record == try_result::failed) return attempt::over;
    if (record != try_result::busy) {
      const try_result whole = try_flock(fd);
      if (whole == try_result::failed) return attempt::over;
      if (whole == try_result::had || (whole == try_result::unsupported && record == try_result::had)) {
        had = lock_result::locked;
        return attempt::over;
      }
      if (whole == try_result::unsupported) {
        had = lock_result::unsupported;
        return attempt::over;
      }
      // Another program holds flock(): let go of the record lock while
      // waiting for it, so that one locking the other way round is not
      // kept waiting in turn.
      if (record == try_result::had) try_record_lock(fd, F_UNLCK);
    }
    return attempt::again;
  });
  switch (end) {
    case poll_end::over:
      return had;
    case poll_end::interrupted:
      return lock_result::interrupted;
    case poll_end::timed_out:
      break;
  }
  return lock_result::timed_out;
}

// ---- The lock file both systems lock -----------------------------------------
//
// The Windows build takes its turn by an exclusive lock on the first byte
// of "<board>.lck" beside the board (os/windows/turn.cpp), and wine and file
// servers make that a record lock on the host's file. Every exchange here
// takes a record lock on that byte too, before all its other locks, so that
// Linux and Windows exchanges of one board wait for each other rather than
// both saving and one being refused. The Windows build waits for nothing
// else of this system's, so no exchange of either can hold what the other
// waits for while it waits in turn.
//
// Made where absent as the Windows build makes it: the same name, never
// removed (another run may have it open to wait on), and as open to every
// user as the board (the board's owner and group where this user may give
// them, its permission bits but execute), so that whoever may write the
// board takes the turn. A user who may only read it locks it for reading,
// which still keeps the other system's writers out. A link, a directory, a
// device, any other file of more than one name (the board's own among
// them, whose lock this run holds), is never followed or used: the
// exchange is refused, naming it.

enum class turn_file_result { held, unsupported, timed_out, interrupted, unusable, failed };

// ".lck" after the board's name as its directory has it, which is the name
// the Windows build looks up. False for a file of another name (the target
// of a link), which no Windows run finds, since it looks kirwel.dat up and
// never follows a link: its directory gets no lock file of this kind.
bool turn_file_name_of(const char* board, file_name& out) {
  if (!equal_ignoring_ascii_case(board, "kirwel.dat")) return false;
  std::snprintf(out.text, sizeof out.text, "%s%s", board, turn_file_ending);
  return true;
}

bool is_lone_file(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

enum class opened_turn_file { opened, shut, unusable, failed };

// Opens the lock file, for reading and writing where this user may, else
// for reading; creates it when nothing is there.
opened_turn_file open_turn_file(int dir, const char* name, const board_handle& board, int& out, bool& read_only) {
  out = -1;
  for (int round = 0; round < 4; ++round) {
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return opened_turn_file::failed;
      const int made =
          off_standard(::openat(dir, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
      if (made < 0) {
        if (errno == EEXIST) continue;  // made by another run meanwhile
        return opened_turn_file::failed;
      }
      struct stat of_board {
      }, as_made{};
      if (::fstat(static_cast<int>(board.native), &of_board) == 0 && ::fstat(made, &as_made) == 0) {
        // What this user may not give it, it goes without: the bits still
        // let the board's group in where the group could be kept.
        if ((as_made.st_uid != of_board.st_uid || as_made.st_gid != of_board.st_gid) &&
            ::fchown(made, of_board.st_uid, of_board.st_gid) != 0)
          (void)!::fchown(made, uid_t(-1), of_board.st_gid);
        if ((as_made.st_mode & 07777) != (of_board.st_mode & 0666)) (void)!::fchmod(made, of_board.st_mode & 0666);
      }
      out = made;
      read_only = false;
      return opened_turn_file::opened;
    }
    // Never opened unless it is a plain file of one name: opening a device
    // may do anything.
    if (!is_lone_file(st)) return opened_turn_file::unusable;
    constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    read_only = false;
    int fd = off_standard(::openat(dir, name, O_RDWR | flags));
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
      read_only = true;
      fd = off_standard(::openat(dir, name, O_RDONLY | flags));
    }
    if (fd < 0) {
      if (errno == ENOENT) continue;  // removed meanwhile, by hand
      if (errno == EACCES || errno == EPERM) return opened_turn_file::shut;
      return errno == ELOOP || errno == EISDIR || errno == ENXIO ? opened_turn_file::unusable
                                                                 : opened_turn_file::failed;
    }
    // What was looked at may have been swapped before the open.
    struct stat now {};
    if (::fstat(fd, &now) != 0 || !is_lone_file(now)) {
      ::close(fd);
      return opened_turn_file::unusable;
    }
    out = fd;
    return opened_turn_file::opened;
  }
  return opened_turn_file::failed;
}

// Takes the lock on the lock file's first byte, waiting at most until the
// deadline (or an interruption) for another exchange of either system.
turn_file_result take_turn_file(const board_handle& board, const directory& dir, const char* board_name,
                                std::chrono::steady_clock::time_point deadline, native_handle& out,
                                turn_obstacle& in_the_way, turn_waiting& waiting) {
  out = no_handle;
  file_name name;
  if (!turn_file_name_of(board_name, name)) return turn_file_result::unsupported;
  const int fd_dir = static_cast<int>(dir.native);
  int fd = -1;
  bool read_only = false;
  turn_obstacle::kind stood = turn_obstacle::kind::turn_file_shut;
  turn_file_result result = turn_file_result::failed;
  const poll_end end = poll_until(deadline, &waiting, [&] {
    stood = turn_obstacle::kind::turn_file_shut;
    if (fd < 0) {
      switch (open_turn_file(fd_dir, name.text, board, fd, read_only)) {
        case opened_turn_file::opened:
          break;
        case opened_turn_file::shut:
          return attempt::again;
        case opened_turn_file::unusable:
          result = turn_file_result::unusable;
          return attempt::over;
        case opened_turn_file::failed:
          return attempt::over;
      }
    }
    struct flock first {};
    first.l_type = read_only ? F_RDLCK : F_WRLCK;
    first.l_whence = SEEK_SET;
    first.l_start = 0;
    first.l_len = 1;
    int locked;
    do locked = ::fcntl(fd, F_OFD_SETLK, &first);
    while (locked != 0 && errno == EINTR);
    switch (lock_kind(locked)) {
      case try_result::had:
        out = fd;
        fd = -1;
        result = turn_file_result::held;
        return attempt::over;
      case try_result::busy:
        stood = turn_obstacle::kind::turn_file_locked;
        return attempt::again;
      case try_result::unsupported:
        // A file system that locks nothing shares no turn with the other
        // system's exchanges this way; the lock file of this one still
        // keeps them apart from this system's.
        result = turn_file_result::unsupported;
        return attempt::over;
      case try_result::failed:
        break;
    }
    return attempt::over;
  });
  if (fd >= 0) {
    const int why = errno;
    ::close(fd);
    errno = why;
  }
  switch (end) {
    case poll_end::over:
      break;
    case poll_end::interrupted:
      return turn_file_result::interrupted;
    case poll_end::timed_out:
      result = turn_file_result::timed_out;
      break;
  }
  if (result == turn_file_result::unusable || result == turn_file_result::timed_out) {
    in_the_way.why = result == turn_file_result::unusable ? turn_obstacle::kind::turn_file_unusable : stood;
    in_the_way.name = name;
  }
  return result;
}

}  // namespace

// ---- The turn -------------------------------------------------------------------

turn_result take_turn(board_handle& file, const directory& dir, const char* name,
                      std::chrono::steady_clock::time_point deadline, held_turn& held, turn_obstacle& in_the_way,
                      turn_waiting& waiting) {
  held = {};
  in_the_way = {};
  // A lock file that could never be removed again is not made at all: the
  // save would be refused there anyway.
  if (!may_create_in(dir)) return turn_result::failed;
  switch (take_turn_file(file, dir, name, deadline, held.turn_file, in_the_way, waiting)) {
    case turn_file_result::held:
    case turn_file_result::unsupported:
      break;
    case turn_file_result::timed_out:
      return turn_result::timed_out;
    case turn_file_result::interrupted:
      return turn_result::interrupted;
    case turn_file_result::unusable:
    case turn_file_result::failed:
      return turn_result::failed;
  }
  // From here on, a turn not had lets go of the lock file's lock again.
  struct keep_or_release {
    held_turn& held;
    bool kept = false;
    ~keep_or_release() {
      if (!kept) release_turn(held);
    }
  } turn_file{held};
  bool locked = false;
  switch (lock_exclusive(file, deadline, waiting)) {
    case lock_result::locked:
      locked = true;
      break;
    case lock_result::unsupported:
      // With the locks, exchanges on other machines may still get none on
      // the same file (a server that exports it while its clients cannot
      // lock); without them, exchanges take turns through the lock file
      // alone. Every exchange takes it.
      break;
    case lock_result::timed_out:
      return turn_result::timed_out;
    case lock_result::interrupted:
      return turn_result::interrupted;
    case lock_result::failed:
      return turn_result::failed;
  }
  switch (take_lock_file(dir, name, file, locked, deadline, held.beside, in_the_way, waiting)) {
    case lock_file_result::held:
      turn_file.kept = true;
      return turn_result::held;
    case lock_file_result::timed_out:
      return turn_result::timed_out;
    case lock_file_result::interrupted:
      return turn_result::interrupted;
    case lock_file_result::failed:
      break;
  }
  return turn_result::failed;
}

void release_turn(held_turn& held) {
  // The lock file this system keeps goes first, while the lock that both
  // systems take still keeps every other exchange out.
  release_lock_file(held.beside);
  if (held.turn_file != no_handle) {
    ::close(static_cast<int>(held.turn_file));
    held.turn_file = no_handle;
  }
}

}  // namespace kswitch::os

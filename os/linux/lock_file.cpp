// The lock file beside the board's file, for file systems that refuse every
// lock on an open file: exchanges take turns through a name that only one of
// them can create.
//
// ".<board>.dotlock" holds one line, "<host> <process id> <token> <boot>".
// The token, fresh for every lock file made, tells one lock file from the
// next under the same name, whatever inode numbers the file system hands
// out again; the boot is the host's boot id, which tells a lock file left
// before the host last started (its process id may well run again, as
// another program). A lock file of this host whose process no longer runs,
// or that an earlier boot made, is stale; a run that finds one breaks it only after it has made the break's own file,
// ".<board>.dotlock.<token>", exclusively: of several runs that saw the
// same stale lock file, one makes it, and it removes the lock file only if
// it still holds that token. A run that comes later finds another token
// there and leaves it alone.

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os/file.hpp"
#include "os/linux/descriptors.hpp"

namespace kswitch::os {

namespace {

constexpr std::size_t token_length = 16;
// A boot id's 36 characters, or "-" where the system gives none.
constexpr std::size_t boot_capacity = 40;
// Room left in a name for ".dotlock." and a token after the board's name.
constexpr std::size_t kept_name = 200;

// ".<target>.dotlock", the target's name cut short where it is very long.
void lock_name_of(const char* target, file_name& out) {
  std::snprintf(out.text, sizeof out.text, ".%.*s.dotlock", int(kept_name), target);
}

// "<lock file's name>.<token>": at most 1 + 200 + 8 + 1 + 16 characters,
// which the precisions say to the compiler too.
void break_name_of(const file_name& lock, const char* token, file_name& out) {
  std::snprintf(out.text, sizeof out.text, "%.*s.%.*s", int(kept_name + 9), lock.text, int(token_length), token);
}

void new_token(char* out) {
  std::uint64_t raw = 0;
  if (::getrandom(&raw, sizeof raw, GRND_NONBLOCK) != ssize_t(sizeof raw)) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    raw = (std::uint64_t(now.tv_sec) << 32 ^ std::uint64_t(now.tv_nsec)) * 0x9E3779B97F4A7C15ULL ^
          std::uint64_t(::getpid());
  }
  std::snprintf(out, token_length + 1, "%016llx", static_cast<unsigned long long>(raw));
}

bool this_host(char* out, std::size_t size) {
  if (::gethostname(out, size) != 0) return false;
  out[size - 1] = '\0';
  return out[0] != '\0' && std::strchr(out, ' ') == nullptr;
}

// This boot of the host, as the system names it; "-" where it does not.
void this_boot(char* out) {
  std::memcpy(out, "-", 2);
  const int fd = off_standard(::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC));
  if (fd < 0) return;
  char id[boot_capacity] = {};
  const ssize_t n = ::read(fd, id, sizeof id - 1);
  ::close(fd);
  if (n < 36) return;
  id[36] = '\0';
  if (std::strchr(id, ' ') == nullptr && std::strchr(id, '\n') == nullptr) std::memcpy(out, id, 37);
}

// What a lock file says besides its holder.
struct lock_marks {
  char token[token_length + 1] = {};
  char boot[boot_capacity] = {};
};

// What the lock file under name says now: false when there is none.
// holder.readable tells whether it holds a line this tool wrote.
bool read_lock(int dir, const file_name& name, lock_holder& holder, lock_marks& marks) {
  holder.readable = false;
  marks = {};
  const int fd = off_standard(::openat(dir, name.text, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd < 0) return errno != ENOENT;
  char line[name_capacity + 128] = {};
  ssize_t n;
  do n = ::read(fd, line, sizeof line - 1);
  while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0 || line[n - 1] != '\n') return true;
  line[n - 1] = '\0';
  char host[sizeof holder.host];
  long process = 0;
  int used = 0;
  if (std::sscanf(line, "%255s %ld %16s %39s%n", host, &process, marks.token, marks.boot, &used) != 4 ||
      std::size_t(used) != std::strlen(line) || process <= 0 || std::strlen(marks.token) != token_length) {
    marks = {};
    return true;
  }
  std::memcpy(holder.host, host, sizeof host);
  holder.process = process;
  holder.readable = true;
  return true;
}

// A lock file is stale when this host made it and its process is gone,
// when an earlier boot of this host made it, or when it names this very
// process, which did not make it (an earlier run that had the same id).
bool is_stale(const lock_holder& holder, const lock_marks& marks, const char* host, const char* boot) {
  if (!holder.readable || std::strcmp(holder.host, host) != 0) return false;
  if (std::strcmp(boot, "-") != 0 && std::strcmp(marks.boot, boot) != 0) return true;
  if (holder.process == long(::getpid())) return true;
  return ::kill(pid_t(holder.process), 0) != 0 && errno == ESRCH;
}

// Removes the stale lock file that held token, if no other run is breaking
// it and it is still that one. True when it is gone.
bool break_stale(int dir, const file_name& name, const char* token) {
  file_name breaking;
  break_name_of(name, token, breaking);
  const int guard = ::openat(dir, breaking.text, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (guard < 0) return false;
  ::close(guard);
  lock_holder again;
  lock_marks now;
  bool gone = true;
  if (read_lock(dir, name, again, now) && std::strcmp(now.token, token) == 0) gone = ::unlinkat(dir, name.text, 0) == 0;
  ::unlinkat(dir, breaking.text, 0);
  return gone;
}

}  // namespace

lock_file_result take_lock_file(const directory& dir, const char* target,
                                std::chrono::steady_clock::time_point deadline, lock_file& out, lock_holder& holder) {
  out = {};
  holder = {};
  const int fd_dir = static_cast<int>(dir.native);
  char host[name_capacity];
  if (!this_host(host, sizeof host)) return lock_file_result::failed;
  lock_name_of(target, out.name);
  holder.lock_name = out.name;
  new_token(out.token);
  char boot[boot_capacity];
  this_boot(boot);
  char line[sizeof host + 100];
  const int length = std::snprintf(line, sizeof line, "%s %ld %s %s\n", host, long(::getpid()), out.token, boot);
  for (;;) {
    // Readable by every user, so that anyone's run can tell whose it is.
    const int fd =
        off_standard(::openat(fd_dir, out.name.text, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd >= 0) {
      const bool written = ::write(fd, line, std::size_t(length)) == length;
      if (::close(fd) != 0 || !written) {
        ::unlinkat(fd_dir, out.name.text, 0);
        return lock_file_result::failed;
      }
      out.dir = dir.native;
      out.held = true;
      return lock_file_result::held;
    }
    if (errno != EEXIST) return lock_file_result::failed;
    lock_marks marks;
    // A lock file just made may not hold its line yet: it is unreadable for
    // a moment, and waited for like any other.
    if (!read_lock(fd_dir, out.name, holder, marks)) continue;  // gone meanwhile
    if (is_stale(holder, marks, host, boot) && break_stale(fd_dir, out.name, marks.token)) continue;
    if (std::chrono::steady_clock::now() >= deadline) return lock_file_result::timed_out;
    const timespec pause{0, 20L * 1000 * 1000};  // 20 ms
    ::nanosleep(&pause, nullptr);
  }
}

void release_lock_file(lock_file& lock) {
  if (!lock.held) return;
  lock.held = false;
  const int fd_dir = static_cast<int>(lock.dir);
  lock_holder now;
  lock_marks marks;
  // Only this run's own: one broken and made anew by another run stays.
  if (read_lock(fd_dir, lock.name, now, marks) && std::strcmp(marks.token, lock.token) == 0)
    ::unlinkat(fd_dir, lock.name.text, 0);
}

}  // namespace kswitch::os

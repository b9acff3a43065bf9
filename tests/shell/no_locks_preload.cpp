// Preloaded into the tool by the lock-file checks: every lock on an open
// file fails with ENOLCK, as on a file system that has no locks at all
// (fcntl record and open-file-description locks and flock() alike). Every
// other fcntl() goes through. With KSWITCH_NO_LINKS=1 in the environment
// linkat() fails with EPERM too, as on a file system without hard links.
//
// Both names a program may call are defined here, each under its own name:
// with 64-bit file offsets the headers would make fcntl an alias of
// fcntl64.
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool is_lock(int cmd) {
  return cmd == F_SETLK || cmd == F_SETLKW || cmd == F_GETLK || cmd == F_OFD_SETLK || cmd == F_OFD_SETLKW ||
         cmd == F_OFD_GETLK;
}

// A coverage build's counters (gcov's .gcda files) are merged under a lock
// of their own when the process ends: that lock goes through, or runs that
// end together would write over each other's counters.
bool is_counters_file(int fd) {
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[4096];
  const ssize_t n = ::readlink(link, path, sizeof path);
  return n > 5 && std::memcmp(path + n - 5, ".gcda", 5) == 0;
}

using fcntl_call = int (*)(int, int, ...);

int pass_on(const char* name, int fd, int cmd, void* arg) {
  const auto next = reinterpret_cast<fcntl_call>(::dlsym(RTLD_NEXT, name));
  if (next == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return next(fd, cmd, arg);
}

}  // namespace

// fcntl's third argument is an int or a pointer, passed the same way on the
// platforms this runs on; taken as a pointer and handed on as one.
extern "C" int fcntl(int fd, int cmd, ...) {
  va_list args;
  va_start(args, cmd);
  void* const arg = va_arg(args, void*);
  va_end(args);
  if (is_lock(cmd) && !is_counters_file(fd)) {
    errno = ENOLCK;
    return -1;
  }
  return pass_on("fcntl", fd, cmd, arg);
}

extern "C" int fcntl64(int fd, int cmd, ...) {
  va_list args;
  va_start(args, cmd);
  void* const arg = va_arg(args, void*);
  va_end(args);
  if (is_lock(cmd) && !is_counters_file(fd)) {
    errno = ENOLCK;
    return -1;
  }
  return pass_on("fcntl64", fd, cmd, arg);
}

extern "C" int flock(int, int) {
  errno = ENOLCK;
  return -1;
}

extern "C" int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  const char* asked = std::getenv("KSWITCH_NO_LINKS");
  if (asked != nullptr && std::strcmp(asked, "1") == 0) {
    errno = EPERM;
    return -1;
  }
  using linkat_call = int (*)(int, const char*, int, const char*, int);
  const auto next = reinterpret_cast<linkat_call>(::dlsym(RTLD_NEXT, "linkat"));
  if (next == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return next(from_dir, from, to_dir, to, flags);
}

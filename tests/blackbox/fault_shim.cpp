// A library the black-box tests preload into the built tool to put it in
// the situations a real machine only sometimes gives: a call held at a
// given moment until the test has done its part (another program's edit, a
// name swapped for a link), an attribute that cannot be set, a file system
// whose time stamps stand still. Each is asked for by an environment
// variable (tests/blackbox/shim_control.hpp); without them the tool runs as
// it would without the library.
//
//   KSWITCH_SHIM_HOLD=fsync|open   hold the first fsync, or the first open of
//                                  kirwel.dat, until the test lets it go:
//   KSWITCH_SHIM_HANDSHAKE=DIR     DIR/held appears when the call is held,
//                                  and the call goes on once DIR/go exists
//   KSWITCH_SHIM_FAIL_FSETXATTR=1  every fsetxattr fails with EPERM
//   KSWITCH_SHIM_STILL_TIMES=1     fstat and fstatat report no time stamps
//   KSWITCH_SHIM_CLOCK_SPEED=N     the monotonic clock runs N times as fast as
//                                  it does, so that a wait of 30 s ends in a
//                                  thirtieth of that at N = 30 (its pauses
//                                  stay as long)

// The calls are defined under their own names and their 64-bit ones, as the
// C library exports both.
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool asked(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

bool holds(const char* call) {
  const char* value = std::getenv("KSWITCH_SHIM_HOLD");
  return value != nullptr && std::strcmp(value, call) == 0;
}

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// Says the call is held, then waits for the test's go (at most a minute, so
// that a test that failed early leaves no program behind for long).
void hold_here() {
  static bool done = false;
  if (done) return;
  done = true;
  const char* dir = std::getenv("KSWITCH_SHIM_HANDSHAKE");
  if (dir == nullptr) return;
  char held[4096], go[4096];
  std::snprintf(held, sizeof held, "%s/held", dir);
  std::snprintf(go, sizeof go, "%s/go", dir);
  using open_fn = int (*)(const char*, int, ...);
  static const auto real_open = next<open_fn>("open");
  const int fd = real_open(held, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  const timespec pause{0, 2L * 1000 * 1000};
  for (int i = 0; i < 30000 && ::access(go, F_OK) != 0; ++i) ::nanosleep(&pause, nullptr);
}

bool is_board_open(const char* name, int flags) {
  return holds("open") && (flags & O_CREAT) == 0 && std::strcmp(name, "kirwel.dat") == 0;
}

template <class Stat>
int still(int result, Stat* st) {
  if (result == 0 && st != nullptr && asked("KSWITCH_SHIM_STILL_TIMES")) {
    st->st_atim = timespec{};
    st->st_mtim = timespec{};
    st->st_ctim = timespec{};
  }
  return result;
}

}  // namespace

extern "C" {

int fsync(int fd) {
  static const auto real = next<int (*)(int)>("fsync");
  if (holds("fsync")) hold_here();
  return real(fd);
}

int openat(int dir, const char* name, int flags, ...) {
  static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  if (is_board_open(name, flags)) hold_here();
  return real(dir, name, flags, mode);
}

int openat64(int dir, const char* name, int flags, ...) {
  static const auto real = next<int (*)(int, const char*, int, ...)>("openat64");
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  if (is_board_open(name, flags)) hold_here();
  return real(dir, name, flags, mode);
}

// What a fortified build calls where the flags are not known when it is
// compiled.
int __openat_2(int dir, const char* name, int flags) {
  static const auto real = next<int (*)(int, const char*, int)>("__openat_2");
  if (is_board_open(name, flags)) hold_here();
  return real(dir, name, flags);
}

int __openat64_2(int dir, const char* name, int flags) {
  static const auto real = next<int (*)(int, const char*, int)>("__openat64_2");
  if (is_board_open(name, flags)) hold_here();
  return real(dir, name, flags);
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  static const auto real = next<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr");
  if (asked("KSWITCH_SHIM_FAIL_FSETXATTR")) {
    errno = EPERM;
    return -1;
  }
  return real(fd, name, value, size, flags);
}

int fstat(int fd, struct stat* st) {
  static const auto real = next<int (*)(int, struct stat*)>("fstat");
  return still(real(fd, st), st);
}

int fstat64(int fd, struct stat64* st) {
  static const auto real = next<int (*)(int, struct stat64*)>("fstat64");
  return still(real(fd, st), st);
}

int fstatat(int dir, const char* name, struct stat* st, int flags) {
  static const auto real = next<int (*)(int, const char*, struct stat*, int)>("fstatat");
  return still(real(dir, name, st, flags), st);
}

int fstatat64(int dir, const char* name, struct stat64* st, int flags) {
  static const auto real = next<int (*)(int, const char*, struct stat64*, int)>("fstatat64");
  return still(real(dir, name, st, flags), st);
}

int clock_gettime(clockid_t clock, struct timespec* now) {
  static const auto real = next<int (*)(clockid_t, struct timespec*)>("clock_gettime");
  const int result = real(clock, now);
  static const long long speed = [] {
    const char* value = std::getenv("KSWITCH_SHIM_CLOCK_SPEED");
    return value != nullptr ? std::atoll(value) : 0;
  }();
  if (result != 0 || speed <= 1 || clock != CLOCK_MONOTONIC) return result;
  // From the first reading on, each nanosecond counts speed times.
  constexpr long long billion = 1000000000;
  const long long real_ns = static_cast<long long>(now->tv_sec) * billion + now->tv_nsec;
  static const long long start = real_ns;
  const long long shown = start + (real_ns - start) * speed;
  now->tv_sec = static_cast<time_t>(shown / billion);
  now->tv_nsec = static_cast<long>(shown % billion);
  return result;
}

}  // extern "C"

// Preloaded into the tool by the lock-file checks: every lock on an open
// file fails with ENOLCK, as on a file system that has no locks at all
// (fcntl record and open-file-description locks and flock() alike). Every
// other fcntl() goes through. With these in the environment, set to 1:
//   KSWITCH_NO_LINKS         linkat() fails with EPERM, as on a file system
//                            without hard links
//   KSWITCH_NO_NOREPLACE     renameat2() with RENAME_NOREPLACE fails with
//                            EINVAL, as where a file system cannot rename
//                            without replacing
//   KSWITCH_NETWORK_FS       statfs() and fstatfs() say NFS, as for a
//                            directory other machines mount too
//
// Both names a program may call are defined here, each under its own name:
// with 64-bit file offsets the headers would make fcntl an alias of
// fcntl64.
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/vfs.h>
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

bool asked(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && std::strcmp(value, "1") == 0;
}

template <class Call>
Call next_of(const char* name) {
  return reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
}

constexpr long nfs_magic = 0x6969;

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
  if (asked("KSWITCH_NO_LINKS")) {
    errno = EPERM;
    return -1;
  }
  const auto next = next_of<int (*)(int, const char*, int, const char*, int)>("linkat");
  if (next == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return next(from_dir, from, to_dir, to, flags);
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  if ((flags & RENAME_NOREPLACE) != 0 && asked("KSWITCH_NO_NOREPLACE")) {
    errno = EINVAL;
    return -1;
  }
  const auto next = next_of<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  if (next == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return next(from_dir, from, to_dir, to, flags);
}

// Each of the four names a program may call, the file system's kind
// changed where asked.
template <class Stat, class Of>
int stat_fs(const char* name, Of of, Stat* out) {
  const auto next = next_of<int (*)(Of, Stat*)>(name);
  if (next == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  const int result = next(of, out);
  if (result == 0 && asked("KSWITCH_NETWORK_FS")) out->f_type = nfs_magic;
  return result;
}

extern "C" int fstatfs(int fd, struct statfs* out) { return stat_fs("fstatfs", fd, out); }
extern "C" int fstatfs64(int fd, struct statfs64* out) { return stat_fs("fstatfs64", fd, out); }
extern "C" int statfs(const char* path, struct statfs* out) { return stat_fs("statfs", path, out); }
extern "C" int statfs64(const char* path, struct statfs64* out) { return stat_fs("statfs64", path, out); }

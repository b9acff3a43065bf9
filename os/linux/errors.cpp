// Why a call failed on Linux: errno, and the file's flags and mount for a
// file that may only be read.

#include "os/errors.hpp"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kswitch::os {

void forget_error() { errno = 0; }

system_error last_error() { return errno > 0 ? system_error(errno) : no_error; }

bool is_denied(system_error error) { return error == system_error(EACCES) || error == system_error(EPERM); }

void describe_error(system_error error, char* out, std::size_t size) {
  std::snprintf(out, size, "%s", std::strerror(int(error)));
}

write_barrier why_not_writable(const board_handle& file) {
  const int fd = static_cast<int>(file.native);
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0)
    return write_barrier::immutable;
  struct statvfs mounted {};
  if (::fstatvfs(fd, &mounted) == 0 && (mounted.f_flag & ST_RDONLY) != 0) return write_barrier::read_only_mount;
  return file.writable ? write_barrier::none : write_barrier::rights;
}

}  // namespace kswitch::os

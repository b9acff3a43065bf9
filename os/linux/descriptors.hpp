// Keeping the board's descriptors away from the standard streams.
#pragma once

#include <fcntl.h>
#include <unistd.h>

namespace kswitch::os {

// A run started with standard output (or input, or error) closed gets the
// lowest free descriptor for its next open: the report written to
// "standard output" would then land in the board's file, or in the
// temporary file that replaces it. Such a descriptor is moved above 2; the
// low one stays free. Returns the descriptor to use, or -1.
inline int off_standard(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

}  // namespace kswitch::os

/*
 * Reads and writes loop over partial transfers from the descriptor's current position, so
 * successive calls continue where the last ended; whoever opens a descriptor here must close it.
 */
#include "file_io.hpp"

#include <cerrno>

namespace kswitch::file_io {

int open_regular_for_reading(const char* path) {
  const int fd = ::open(path, read_flags);
  if (fd < 0) return -1;
  struct stat st {};
  // Checked on the open descriptor rather than the path, so the file tested is the one later read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

long read_up_to(int fd, void* data, std::size_t size) {
  auto* at = static_cast<unsigned char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const auto n = ::read(fd, at + done, static_cast<unsigned>(size - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    // With 60 bytes left and size 100, reads give 60, then 0, and 60 is returned.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* at = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const auto n = ::write(fd, at, static_cast<unsigned>(size));
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too, since retrying without progress might never end; bytes already
    // written stay written.
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace kswitch::file_io

#include "os/input.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace kswitch::os {

int read_standard_input(char* bytes, std::size_t size, std::size_t& got) {
  got = 0;
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, bytes, size);
    if (n >= 0) {
      got = std::size_t(n);
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    // A pipe or socket that the caller left non-blocking, empty for now:
    // wait until its writer has written, or has gone, which the next read
    // then says.
    pollfd in{STDIN_FILENO, POLLIN, 0};
    while (::poll(&in, 1, -1) < 0)
      if (errno != EINTR) return errno;
  }
}

}  // namespace kswitch::os

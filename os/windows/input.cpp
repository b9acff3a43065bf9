#include "os/input.hpp"

#include <cerrno>
#include <cstdio>

namespace kswitch::os {

// Through the C runtime's standard input, which waits for a pipe's writer:
// a Windows pipe is non-blocking only when its maker asks for that, which
// no shell does.
int read_standard_input(char* bytes, std::size_t size, std::size_t& got) {
  errno = 0;
  got = std::fread(bytes, 1, size, stdin);
  if (got == size || !std::ferror(stdin)) return 0;
  return errno != 0 ? errno : EIO;
}

}  // namespace kswitch::os

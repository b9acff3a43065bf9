// The call behind standard input that differs by operating system
// (os/linux/input.cpp, os/windows/input.cpp): --apply - reads its document
// there.
#pragma once

#include <cstddef>

namespace kswitch::os {

// Reads up to size bytes from standard input into bytes; got is how many,
// 0 only at its end. Returns 0, or the reason the read failed. Where
// standard input is a pipe or socket left non-blocking, an empty one is
// waited for, as long as its writer may still write.
int read_standard_input(char* bytes, std::size_t size, std::size_t& got);

}  // namespace kswitch::os

// The calls behind standard output that differ by operating system
// (os/linux/output.cpp, os/windows/output.cpp).
#pragma once

#include <cstdio>

namespace kswitch::os {

// A closed pipe and a file-size limit must show as failed writes, not end
// the process between the load and the end of the save.
void ignore_write_signals();

// Points each closed standard descriptor (0, 1, 2) at the null device.
// False when standard output was one of them.
bool occupy_standard_descriptors();

// Tells the C library that one thread alone uses standard output, so that
// no formatted write takes the stream's lock.
void use_stream_unlocked(std::FILE* stream);

// The reason a write inside the C library's own flushing failed, where the
// library keeps it after that write and the platform can tell: a stream's
// error stays set after a failed flush even when the next one goes through.
// 0 when it is not known.
int earlier_write_error();

// Whether a write error means the reader of a pipe has gone.
bool is_broken_pipe(int error);

// Ends the process as a write into a closed pipe would have, had SIGPIPE
// not been ignored. Returns only where there is no such signal.
void end_by_broken_pipe();

}  // namespace kswitch::os

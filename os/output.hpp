// The calls behind standard output that differ by operating system
// (os/linux/output.cpp, os/windows/output.cpp).
#pragma once

#include <cstddef>

namespace kswitch::os {

// A closed pipe and a file-size limit must show as failed writes, not end
// the process between the load and the end of the save.
void ignore_write_signals();

// Points each closed standard descriptor (0, 1, 2) at the null device.
// False when standard output was one of them.
bool occupy_standard_descriptors();

// Writes the bytes to standard output, all of them, each '\n' as the
// platform's line end. Returns 0, or the reason the first write that failed
// gave. Where standard output is a pipe or socket left non-blocking, a full
// one is waited for, as long as its reader reads; a reader that has gone,
// a full device or a closed descriptor are failures.
int write_standard_output(const char* bytes, std::size_t size);

// Writes a short message to standard error only if that takes no wait:
// said while a run waits for its turn, perhaps holding a lock already, it
// must never be held there by a terminal stopped with Ctrl-S, or a pipe
// nobody reads. A message that would have to wait goes unsaid.
void write_standard_error_now(const char* bytes, std::size_t size);

// Whether a write error means the reader of a pipe has gone.
bool is_broken_pipe(int error);

// Ends the process as a write into a closed pipe would have, had SIGPIPE
// not been ignored. Returns only where there is no such signal.
void end_by_broken_pipe();

}  // namespace kswitch::os

#include "os/output.hpp"

#include <fcntl.h>
#include <io.h>

#include <cerrno>

namespace kswitch::os {

// Windows raises no signal for a closed pipe or a file-size limit.
void ignore_write_signals() {}

bool occupy_standard_descriptors() {
  bool output_open = true;
  for (int fd = 0; fd <= 2; ++fd) {
    // -1: no handle behind the descriptor; -2: none given to the process.
    const intptr_t handle = ::_get_osfhandle(fd);
    if (handle != -1 && handle != -2) continue;
    if (fd == 1) output_open = false;
    const int null = ::_open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
    if (null >= 0 && null != fd) {
      ::_dup2(null, fd);
      ::_close(null);
    }
  }
  // From here on, only a failed write of standard output sets errno: the
  // run's file calls are the system's own, which leave it alone.
  errno = 0;
  return output_open;
}

// The stream keeps its lock: the C runtime linked here offers no way to drop it.
void use_stream_unlocked(std::FILE*) {}

// The C runtime fails a write inside its own flushing (a pipe whose reader
// has gone, mid-report) with errno set and the stream's error flag, and a
// later flush of the emptied buffer then succeeds: errno still holds that
// write's reason.
int earlier_write_error() { return errno; }

// A closed pipe is a failed write like any other: there is no SIGPIPE to end by.
bool is_broken_pipe(int) { return false; }

void end_by_broken_pipe() {}

}  // namespace kswitch::os

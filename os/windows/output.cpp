#include "os/output.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>

#include "os/windows/interruptions.hpp"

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
  return output_open;
}

namespace {

// Standard output's descriptor, 1, as occupy_standard_descriptors keeps it.
bool output_is_a_file() {
  const intptr_t handle = ::_get_osfhandle(1);
  return handle != -1 && handle != -2 && GetFileType(reinterpret_cast<HANDLE>(handle)) == FILE_TYPE_DISK;
}

// The reason of a failed write as errno names it. The C runtime names a
// pipe whose reader has gone "Invalid argument": it knows no better name
// for the system's own errors for it (ERROR_NO_DATA on Windows,
// ERROR_PIPE_NOT_CONNECTED under wine), which it keeps beside errno. Wine's
// runtime says the same of a write into a file that the system took in
// part, with no error of its own (the system's last error, cleared before
// the write, stays clear), as it does where the disk has filled up in the
// middle of the write (the next write then fails with ERROR_DISK_FULL);
// Windows' own runtime names that one ENOSPC.
int reason_of_failed_write() {
  switch (_doserrno) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      break;
  }
  if (errno == EINVAL) {
    switch (_doserrno) {
      case ERROR_BROKEN_PIPE:
      case ERROR_NO_DATA:
      case ERROR_PIPE_NOT_CONNECTED:
        return EPIPE;
      case ERROR_SUCCESS:
        if (output_is_a_file()) return ENOSPC;
        break;
      default:
        break;
    }
  }
  return errno != 0 ? errno : EIO;
}

}  // namespace

// Through the C runtime's text stream, which turns each '\n' into CR LF.
// It fails a write inside its own flushing (a pipe whose reader has gone)
// with errno set and the stream's error flag, and may flush the rest of its
// buffer without fault after that: the stream's error flag, not the last
// call's result, says whether everything went.
int write_standard_output(const char* bytes, std::size_t size) {
  // A Ctrl-C that came before is this thread's to end the run by.
  windows::end_if_interrupted();
  // The runtime takes the system's last error for its own after a write
  // the system took in part: none from before may stand in for it.
  SetLastError(ERROR_SUCCESS);
  errno = 0;
  _doserrno = 0;
  const std::size_t written = std::fwrite(bytes, 1, size, stdout);
  const bool flushed = std::fflush(stdout) == 0;
  if (written == size && flushed && !std::ferror(stdout)) return 0;
  const int error = reason_of_failed_write();
  std::clearerr(stdout);
  return error;
}

// Through the C runtime's stream, which turns '\n' into CR LF as for every
// other message. Windows tells no room in a console or a pipe beforehand: a
// console whose text is being selected holds the write until it is done.
void write_standard_error_now(const char* bytes, std::size_t size) {
  std::fwrite(bytes, 1, size, stderr);
  std::fflush(stderr);
}

// A closed pipe is a failed write like any other, named as such: there is
// no SIGPIPE to end by.
bool is_broken_pipe(int error) { return error == EPIPE; }

void end_by_broken_pipe() {}

}  // namespace kswitch::os

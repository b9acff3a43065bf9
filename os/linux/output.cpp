#include "os/output.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace kswitch::os {

void ignore_write_signals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

bool occupy_standard_descriptors() {
  bool output_open = true;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == 1) output_open = false;
    // The descriptors below fd are taken by now, so open gives fd itself.
    const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null > fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
  return output_open;
}

// The tool runs one thread; taking and releasing the stream's lock in every
// printf would cost one in twenty of a report run's instructions.
void use_stream_unlocked(std::FILE* stream) { ::__fsetlocking(stream, FSETLOCKING_BYCALLER); }

// errno is the last failed call's, any call's: it says nothing of the
// write that set the stream's error.
int earlier_write_error() { return 0; }

bool is_broken_pipe(int error) { return error == EPIPE; }

void end_by_broken_pipe() {
  std::signal(SIGPIPE, SIG_DFL);
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::sigprocmask(SIG_UNBLOCK, &pipe_only, nullptr);  // a mask inherited from the caller must not hold it back
  std::raise(SIGPIPE);
}

}  // namespace kswitch::os

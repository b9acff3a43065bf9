#include "os/output.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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

int write_standard_output(const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(STDOUT_FILENO, bytes, size);
    if (written > 0) {
      bytes += written;
      size -= std::size_t(written);
      continue;
    }
    if (written == 0) return EIO;  // no progress and no reason: not worth a second try
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    // A pipe or socket that the caller left non-blocking, full for now:
    // wait until its reader has made room. A reader that has gone wakes
    // the wait too, and the next write then says so.
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    while (::poll(&out, 1, -1) < 0)
      if (errno != EINTR) return errno;
  }
  return 0;
}

void write_standard_error_now(const char* bytes, std::size_t size) {
  // Room for a short message is what a terminal or a pipe that polls
  // ready for writing has; one write, and whatever it does not take is
  // let go.
  pollfd err{STDERR_FILENO, POLLOUT, 0};
  int ready;
  do ready = ::poll(&err, 1, 0);
  while (ready < 0 && errno == EINTR);
  if (ready == 1 && (err.revents & POLLOUT) != 0) (void)!::write(STDERR_FILENO, bytes, size);
}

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

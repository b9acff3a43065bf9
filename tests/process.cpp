/*
 * Runs a program in a forked child and gathers what it prints and how it ends. The constructor
 * builds the argument and environment words, the pipes and the deadline, then forks; in the child,
 * start_child sets up descriptors, directory, limits and user and then becomes the program. wait()
 * reads both pipes until they end or the deadline passes, then reaps the child. The destructor
 * kills and reaps a child that was not waited for, and removes the program's copy if one was made.
 */
#include "process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "launcher.hpp"

namespace kswitch::testing {

namespace {

constexpr uid_t nobody_id = 65534;

// A copy of the program in a fresh directory that every user may enter:
// the build tree may sit where other users cannot.
std::string copy_for_others(const std::string& program, std::string& copy_dir) {
  // mkdtemp writes the name it chose over the six X's, so the string must be writable and
  // afterwards holds the real path.
  std::string pattern = (std::filesystem::temp_directory_path() / "kswitch-bin-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  copy_dir = pattern;
  const std::string copy = copy_dir + "/" + std::filesystem::path(program).filename().string();
  // mkdtemp gives the directory to its owner alone, so both it and the copy need the modes set
  // below before another user can run the program.
  std::filesystem::copy_file(program, copy);
  ::chmod(copy_dir.c_str(), 0755);
  ::chmod(copy.c_str(), 0755);
  return copy;
}

// Everything from here to exec runs in the child: no allocation, only calls
// that are safe after fork.
[[noreturn]] void start_child(char* const* argv, char* const* envp, const char* directory,
                              const process_options& options, const char* out_file, int out_write, int err_write,
                              bool drop) {
  ::dup2(err_write, 2);
  if (options.stdin_closed) ::close(0);
  switch (options.out) {
    case output_to::pipe:
    case output_to::pipe_closed_early:
      ::dup2(out_write, 1);
      break;
    case output_to::closed:
      ::close(1);
      break;
    case output_to::file: {
      // Opened before the directory, limits and user change, so a relative name counts from the
      // tests' own directory. If descriptor 0 was closed above, open may return 0: O_CLOEXEC
      // closes that again at exec, while the copy dup2 makes at 1 stays open.
      const int fd = ::open(out_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd < 0 || ::dup2(fd, 1) < 0) ::_exit(126);
      break;
    }
  }
  const rlimit file_size{options.file_size_limit, options.file_size_limit};
  const rlimit address_space{options.address_space_limit, options.address_space_limit};
  const int entered = options.directory_fd >= 0 ? ::fchdir(options.directory_fd) : ::chdir(directory);
  if (entered != 0 || ::setrlimit(RLIMIT_FSIZE, &file_size) != 0) ::_exit(126);
  if (drop) {
    const run_as& u = *options.user;
    // The order matters: once setuid has given up root, the groups can no longer be changed. An
    // empty list drops all supplementary groups.
    if (::setgroups(u.groups.size(), u.groups.data()) != 0 || ::setgid(u.gid) != 0 || ::setuid(u.uid) != 0)
      ::_exit(126);
  }
  // Last, so that nothing above runs short of memory.
  if (options.address_space_limit != RLIM_INFINITY && ::setrlimit(RLIMIT_AS, &address_space) != 0) ::_exit(126);
  ::execve(argv[0], argv, envp);
  ::_exit(127);
}

// Does one read for each call, after poll has reported the descriptor, and clears the flag at end
// of file or on a lasting error; an interrupted read leaves it set for another round.
void append_from(int fd, std::string& to, bool& open) {
  char buffer[65536];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    open = false;
    return;
  }
  to.append(buffer, std::size_t(n));
}

}  // namespace

run_as nobody() { return {nobody_id, nobody_id, {}}; }

process::process(const std::string& program, const std::string& directory, const std::vector<std::string>& args,
                 const process_options& options)
    : deadline_(std::chrono::steady_clock::now() + options.timeout) {
  const bool drop = options.user.has_value() && ::geteuid() == 0;
  const std::string binary = drop ? copy_for_others(program, copy_dir_) : program;

  // Everything the child needs, built before the fork.
  std::vector<std::string> words = options.prefix;
  // A prefix given in the options replaces the launcher's words; it is not added to them.
  if (words.empty())
    for (const char* word : launcher) words.emplace_back(word);
  words.push_back(binary);
  words.insert(words.end(), args.begin(), args.end());
  if (!words.front().empty() && words.front().find('/') == std::string::npos) {
    // A bare command name, such as a tracer's: found on the PATH.
    for (const char* dir : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/", "/usr/local/bin/"})
      if (::access((dir + words.front()).c_str(), X_OK) == 0) {
        // execve does no search of its own. If no directory has the command, the bare word stays
        // and is taken relative to the child's directory.
        words.front() = dir + words.front();
        break;
      }
  }
  std::vector<char*> argv;
  // These pointers lead into the strings of words, which must not change from here until the fork.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_words;
  for (char** e = environ; *e != nullptr; ++e) env_words.emplace_back(*e);
  env_words.insert(env_words.end(), options.environment.begin(), options.environment.end());
  std::vector<char*> envp;
  for (auto& e : env_words) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  // Close-on-exec leaves the program only the copies on 1 and 2. Otherwise another child started
  // meanwhile would hold a write end open and wait() would not see the end of the output.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  if (options.out == output_to::pipe_closed_early) {
    // The reader is gone before the program starts: its first write to
    // standard output meets a pipe with no reader.
    ::close(out_pipe[0]);
    // The -1 tells wait() and the destructor that there is nothing to read or close.
    out_pipe[0] = -1;
  }
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0)
    start_child(argv.data(), envp.data(), directory.c_str(), options, options.out_file.c_str(), out_pipe[1],
                err_pipe[1], drop);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  out_ = out_pipe[0];
  err_ = err_pipe[0];
}

process_result process::wait() {
  process_result result;
  bool out_open = out_ >= 0, err_open = true;
  while (out_open || err_open) {
    // poll skips an entry whose descriptor is negative, so a finished stream no longer wakes the
    // loop.
    pollfd fds[2] = {{out_open ? out_ : -1, POLLIN, 0}, {err_open ? err_ : -1, POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid_, SIGKILL);
      break;
    }
    if (::poll(fds, 2, int(left.count())) < 0 && errno != EINTR) break;
    if (out_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) append_from(out_, result.out, out_open);
    if (err_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) append_from(err_, result.err, err_open);
  }
  int wstatus = 0;
  while (::waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
  }
  // Keeps the destructor from signalling a process id that the system may have given to another
  // process.
  waited_ = true;
  result.signaled = WIFSIGNALED(wstatus);
  // A program ended by SIGKILL, signal 9, gives 137.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

process::~process() {
  if (!waited_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
  if (!copy_dir_.empty()) {
    // With an error code remove_all reports failure without throwing, as a destructor must not
    // throw.
    std::error_code ec;
    std::filesystem::remove_all(copy_dir_, ec);
  }
}

process_result run_process(const std::string& program, const std::string& directory,
                           const std::vector<std::string>& args, const process_options& options) {
  process p(program, directory, args, options);
  return p.wait();
}

}  // namespace kswitch::testing

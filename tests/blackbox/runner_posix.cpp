// Starting a program as its own process on POSIX, the way an operator's
// shell would: in a given directory, with limits, as another user, with its
// standard output captured, closed, sent to a file or to a pipe that its
// reader closes early.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "launcher.hpp"
#include "os/file.hpp"
#include "tool.hpp"

namespace kswitch::testing {

namespace {

// A copy of the program in a fresh directory that every user may enter:
// the build tree may sit where other users cannot.
std::string copy_for_others(const std::string& program, std::string& copy_dir) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kswitch-bin-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  copy_dir = pattern;
  const std::string copy = copy_dir + "/" + std::filesystem::path(program).filename().string();
  std::filesystem::copy_file(program, copy);
  ::chmod(copy_dir.c_str(), 0755);
  ::chmod(copy.c_str(), 0755);
  return copy;
}

// Everything from here to exec runs in the child: no allocation, only calls
// that are safe after fork.
[[noreturn]] void start_child(char* const* argv, char* const* envp, const char* directory, const run_options& options,
                              const char* out_file, const char* in_file, int in_read, int out_write, int err_write,
                              bool drop, const std::vector<gid_t>& groups) {
  ::dup2(err_write, 2);
  if (options.stdin_closed) ::close(0);
  if (in_read >= 0 && ::dup2(in_read, 0) < 0) ::_exit(126);
  if (in_file[0] != '\0') {
    const int fd = ::open(in_file, O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::dup2(fd, 0) < 0) ::_exit(126);
  }
  switch (options.out) {
    case output_to::pipe:
    case output_to::pipe_closed_early:
    case output_to::pipe_nonblocking:
      ::dup2(out_write, 1);
      break;
    case output_to::closed:
      ::close(1);
      break;
    case output_to::file: {
      const int fd = ::open(out_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd < 0 || ::dup2(fd, 1) < 0) ::_exit(126);
      break;
    }
  }
  const rlim_t file_size_limit = options.file_size_limit == no_limit ? RLIM_INFINITY : rlim_t(options.file_size_limit);
  const rlim_t address_space_limit =
      options.address_space_limit == no_limit ? RLIM_INFINITY : rlim_t(options.address_space_limit);
  const rlim_t open_files_limit =
      options.open_files_limit == no_limit ? RLIM_INFINITY : rlim_t(options.open_files_limit);
  const rlimit file_size{file_size_limit, file_size_limit};
  const rlimit address_space{address_space_limit, address_space_limit};
  const rlimit open_files{open_files_limit, open_files_limit};
  const int entered = options.directory_fd >= 0 ? ::fchdir(options.directory_fd) : ::chdir(directory);
  if (entered != 0 || ::setrlimit(RLIMIT_FSIZE, &file_size) != 0) ::_exit(126);
  // The program starts with 0 to 2 alone, as from an operator's shell:
  // nothing the test program holds, and a descriptor limit counts from 3.
  if (::close_range(3, ~0U, 0) != 0)
    for (int fd = 3; fd < 4096; ++fd) ::close(fd);
  if (open_files_limit != RLIM_INFINITY && ::setrlimit(RLIMIT_NOFILE, &open_files) != 0) ::_exit(126);
  if (drop) {
    const run_as& u = *options.user;
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid_t(u.gid)) != 0 || ::setuid(uid_t(u.uid)) != 0)
      ::_exit(126);
  }
  // Last, so that nothing above runs short of memory.
  if (address_space_limit != RLIM_INFINITY && ::setrlimit(RLIMIT_AS, &address_space) != 0) ::_exit(126);
  ::execve(argv[0], argv, envp);
  ::_exit(127);
}

void append_from(int fd, std::string& to, bool& open, std::size_t most = 65536) {
  char buffer[65536];
  const ssize_t n = ::read(fd, buffer, std::min(most, sizeof buffer));
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    open = false;
    return;
  }
  to.append(buffer, std::size_t(n));
}

}  // namespace

struct started_program::state {
  pid_t pid = -1;
  int out = -1, err = -1;
  std::chrono::steady_clock::time_point deadline;
  std::string copy_dir;  // the program's copy for another user, removed at the end
  bool waited = false;
  bool slow_reader = false;  // output_to::pipe_nonblocking
  std::thread slow_writer;   // run_options::in_slow_pipe
};

run_as nobody() { return {nobody_id, nobody_id, {}}; }

bool running_as_root() { return ::geteuid() == 0; }

bool emulated() { return !launcher.empty(); }

const char* not_honoured(const run_options&) { return nullptr; }

started_program::started_program(const std::string& program, const std::filesystem::path& directory,
                                 const std::vector<std::string>& args, const run_options& options)
    : state_(std::make_unique<state>()) {
  state& s = *state_;
  s.deadline = std::chrono::steady_clock::now() + options.timeout;
  const bool drop = options.user.has_value() && ::geteuid() == 0;
  const std::string binary = drop ? copy_for_others(program, s.copy_dir) : program;

  // Everything the child needs, built before the fork.
  std::vector<std::string> words = options.prefix;
  if (words.empty())
    for (const char* word : launcher) words.emplace_back(word);
  words.push_back(binary);
  words.insert(words.end(), args.begin(), args.end());
  if (!words.front().empty() && words.front().find('/') == std::string::npos) {
    // A bare command name, such as a tracer's: found on the PATH.
    for (const char* dir : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/", "/usr/local/bin/"})
      if (::access((dir + words.front()).c_str(), X_OK) == 0) {
        words.front() = dir + words.front();
        break;
      }
  }
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // The tests' own environment, each name given in the options replaced.
  std::vector<std::string> env_words;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string word = *e;
    const std::string name = word.substr(0, word.find('=') + 1);
    bool replaced = false;
    for (const auto& given : options.environment) replaced = replaced || given.starts_with(name);
    if (!replaced) env_words.push_back(word);
  }
  env_words.insert(env_words.end(), options.environment.begin(), options.environment.end());
  std::vector<char*> envp;
  for (auto& e : env_words) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<gid_t> groups;
  if (options.user)
    for (const unsigned g : options.user->groups) groups.push_back(gid_t(g));
  const std::string dir = directory.string();

  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (options.out == output_to::pipe_closed_early) {
    // The reader is gone before the program starts: its first write to
    // standard output meets a pipe with no reader.
    ::close(out_pipe[0]);
    out_pipe[0] = -1;
  }
  if (options.out == output_to::pipe_nonblocking) {
    // The flag is the write end's open file's, which the program's
    // standard output shares.
    if (::fcntl(out_pipe[1], F_SETPIPE_SZ, 4096) < 0 || ::fcntl(out_pipe[1], F_SETFL, O_NONBLOCK) != 0)
      throw std::runtime_error("cannot make a small non-blocking pipe");
    s.slow_reader = true;
  }
  int in_pipe[2] = {-1, -1};
  if (options.in_slow_pipe) {
    // The flag is the read end's open file's, which the program's standard
    // input shares.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::fcntl(in_pipe[0], F_SETFL, O_NONBLOCK) != 0)
      throw std::runtime_error("cannot make a non-blocking pipe");
  }
  s.pid = ::fork();
  if (s.pid < 0) throw std::runtime_error("fork failed");
  if (s.pid == 0)
    start_child(argv.data(), envp.data(), dir.c_str(), options, options.out_file.c_str(), options.in_file.c_str(),
                in_pipe[0], out_pipe[1], err_pipe[1], drop, groups);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (options.in_slow_pipe) {
    ::close(in_pipe[0]);
    s.slow_writer = std::thread([fd = in_pipe[1], text = *options.in_slow_pipe] {
      // A program that ends before it has read it all makes the write
      // fail, not end the tests by SIGPIPE.
      sigset_t pipe_only;
      sigemptyset(&pipe_only);
      sigaddset(&pipe_only, SIGPIPE);
      ::pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
      std::size_t at = 0;
      do {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::size_t piece = std::min<std::size_t>(16, text.size() - at);
        if (piece != 0 && ::write(fd, text.data() + at, piece) != ssize_t(piece)) break;
        at += piece;
      } while (at < text.size());
      ::close(fd);
    });
  }
  s.out = out_pipe[0];
  s.err = err_pipe[0];
}

run_result started_program::wait() {
  state& s = *state_;
  run_result result;
  if (s.slow_reader) {
    // Nothing is read until the pipe has stopped filling for a while (or
    // the program has ended): it is full then, and the program's last
    // write met it so.
    int held = 0, before = 0;
    auto still_since = std::chrono::steady_clock::now();
    siginfo_t ended{};
    while (std::chrono::steady_clock::now() < s.deadline && ::ioctl(s.out, FIONREAD, &held) == 0 &&
           ::waitid(P_PID, id_t(s.pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == 0) {
      const auto now = std::chrono::steady_clock::now();
      if (held != before || held == 0) still_since = now;
      if (now - still_since > std::chrono::milliseconds(100)) break;
      before = held;
      ::usleep(1000);
    }
  }
  bool out_open = s.out >= 0, err_open = true;
  while (out_open || err_open) {
    pollfd fds[2] = {{out_open ? s.out : -1, POLLIN, 0}, {err_open ? s.err : -1, POLLIN, 0}};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(s.deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(s.pid, SIGKILL);
      break;
    }
    if (::poll(fds, 2, int(left.count())) < 0 && errno != EINTR) break;
    if (out_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      append_from(s.out, result.out, out_open, s.slow_reader ? 4096 : 65536);
      if (s.slow_reader) ::usleep(200);
    }
    if (err_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) append_from(s.err, result.err, err_open);
  }
  int wstatus = 0;
  while (::waitpid(s.pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  s.waited = true;
  if (s.slow_writer.joinable()) s.slow_writer.join();
  result.signaled = WIFSIGNALED(wstatus);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

started_program::~started_program() {
  state& s = *state_;
  if (!s.waited && s.pid > 0) {
    ::kill(s.pid, SIGKILL);
    ::waitpid(s.pid, nullptr, 0);
  }
  if (s.slow_writer.joinable()) s.slow_writer.join();
  if (s.out >= 0) ::close(s.out);
  if (s.err >= 0) ::close(s.err);
  if (!s.copy_dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(s.copy_dir, ec);
  }
}

const int race_attempts = 100;

std::string as_printed(const std::string& text) { return text; }

// The lock is on the board's file itself.
std::vector<std::string> names_after_exchange(const std::string& board) {
  return {board, board + os::turn_file_ending};
}

file_identity identity_of(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return {};
  return {static_cast<unsigned long long>(st.st_ino),
          static_cast<long long>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

entry_state state_of(const std::filesystem::path& entry) {
  struct stat st {};
  if (::lstat(entry.c_str(), &st) != 0) return {"missing", {}};
  entry_state e;
  e.facts = "mode " + std::to_string(st.st_mode) + ", owner " + std::to_string(st.st_uid) + ":" +
            std::to_string(st.st_gid) + ", size " + std::to_string(st.st_size) + ", inode " +
            std::to_string(st.st_ino) + ", written " + std::to_string(st.st_mtim.tv_sec) + "." +
            std::to_string(st.st_mtim.tv_nsec) + ", changed " + std::to_string(st.st_ctim.tv_sec) + "." +
            std::to_string(st.st_ctim.tv_nsec);
  if (S_ISREG(st.st_mode) && ::access(entry.c_str(), R_OK) == 0) e.data = read_bytes(entry);
  return e;
}

}  // namespace kswitch::testing

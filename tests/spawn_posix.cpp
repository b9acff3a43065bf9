#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "launcher.hpp"
#include "spawn.hpp"
#include "support.hpp"

namespace kswitch::testing {

namespace {

std::string drain(int fd) {
  std::string text;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, std::size_t(n));
  }
  return text;
}

}  // namespace

spawn_result spawn_program(const std::string& program, const std::filesystem::path& directory,
                           const std::vector<std::string>& args) {
  scratch_dir err_dir;
  const std::string err_path = (err_dir / "stderr").string();
  // Built before the fork: the child only calls what is safe there.
  std::vector<char*> argv;
  for (const char* word : launcher) argv.push_back(const_cast<char*>(word));
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string dir = directory.string();
  int out_pipe[2];
  if (::pipe(out_pipe) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_fd, 2);
    ::close(out_pipe[0]);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  spawn_result result;
  result.out = drain(out_pipe[0]);
  ::close(out_pipe[0]);
  int wstatus = 0;
  ::waitpid(child, &wstatus, 0);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  const bytes err = read_bytes(err_path);
  result.err.assign(err.begin(), err.end());
  return result;
}

std::string as_printed(const std::string& text) { return text; }

file_identity identity_of(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return {};
  return {static_cast<unsigned long long>(st.st_ino),
          static_cast<long long>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

}  // namespace kswitch::testing

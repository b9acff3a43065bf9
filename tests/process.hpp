// Starting a built program as its own process, the way an operator's shell
// would: in a given directory, with limits, as another user, with its
// standard output captured, closed, sent to a file or to a pipe that its
// reader closes early. POSIX only.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kswitch::testing {

// Where the program's standard output goes.
enum class output_to {
  pipe,               // captured in process_result::out
  closed,             // descriptor 1 closed before the program starts
  file,               // the file named in process_options::out_file
  pipe_closed_early,  // a pipe whose reader is gone before the program writes
};

struct run_as {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;  // supplementary groups
};

struct process_options {
  rlim_t file_size_limit = RLIM_INFINITY;
  rlim_t address_space_limit = RLIM_INFINITY;
  // Only takes effect when the tests run as root. The program then runs from
  // a copy in a directory any user may enter.
  std::optional<run_as> user{};
  output_to out = output_to::pipe;
  bool stdin_closed = false;  // descriptor 0 closed before the program starts
  std::string out_file{};
  std::vector<std::string> environment{};  // NAME=value, added to the tests' own
  // Words before the program's own, such as a tracer's command.
  std::vector<std::string> prefix{};
  std::chrono::seconds timeout{120};  // then the program is killed
  // When set, the program starts in this open directory rather than in the
  // directory named: a path may be too long to name it by.
  int directory_fd = -1;
};

struct process_result {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  bool signaled = false;
  std::string out;  // standard output, when it went to a pipe
  std::string err;  // standard error, always captured
};

// The user "nobody", in its own group, with no other groups.
run_as nobody();

// A program started and not yet waited for, so that several can run at once.
class process {
 public:
  process(const std::string& program, const std::string& directory, const std::vector<std::string>& args,
          const process_options& options = {});
  process(const process&) = delete;
  process& operator=(const process&) = delete;
  ~process();

  pid_t pid() const { return pid_; }
  // Collects the output until the program ends, then its status.
  process_result wait();

 private:
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::chrono::steady_clock::time_point deadline_;
  std::string copy_dir_;  // the program's copy for another user, removed at the end
  bool waited_ = false;
};

// Starts the program and waits for it.
process_result run_process(const std::string& program, const std::string& directory,
                           const std::vector<std::string>& args, const process_options& options = {});

}  // namespace kswitch::testing

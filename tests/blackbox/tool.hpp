// What every black-box test needs: the one way to start the built tool (and
// the other programs the tests start), and the tool's facts that the tests
// hold it to, each said here once: its messages, where the menus lie,
// what an exchange does to a file, the report it prints.
//
// The runner has one file per platform (runner_posix.cpp,
// runner_windows.cpp). An option that a platform cannot honour is never
// dropped there: a test that needs it says SKIP_UNLESS_HONOURED first, and
// run_program throws for such options otherwise.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/messages.hpp"
#include "support.hpp"

namespace kswitch::testing {

// ---- The tool's facts ---------------------------------------------------------

// What the tool prints first on every run ('\n' line ends; as_printed gives
// a platform's own).
inline const std::string banner = messages::banner;
inline const std::string usage_text = std::string(messages::usage[0]) + messages::usage[1] + messages::usage[2];
// What --help prints after the banner: the usage text and every other option.
std::string every_option_text();
// What --version prints after the banner: the tool's version, as CMake gives it.
std::string version_line();
inline const std::string missing_option = std::string(messages::missing_option) + messages::try_help;
inline const std::string out_of_range = std::string(messages::out_of_range) + messages::try_help;
inline const std::string not_found_line = messages::cannot_find;
inline const std::string not_written_line = messages::cannot_write;
// All a run prints when there is no board to load.
inline const std::string cannot_find = banner + not_found_line;
// The one line on standard error of a run whose output failed for this
// reason.
inline std::string output_lost(const std::string& why) {
  return std::string(messages::prefix) + messages::output_failed + why + "\n";
}

// One of the tool's messages with its values put in as printf puts them (a
// name or a reason as a C string, seconds as long long).
template <class... Values>
std::string said(const char* format, Values... values) {
  char line[1024];
  std::snprintf(line, sizeof line, format, values...);
  return line;
}
// The same as a line of standard error: after "kswitch: ", as every run
// says why its save was refused, and that it waits for its turn.
template <class... Values>
std::string error_line(const char* format, Values... values) {
  return std::string(messages::prefix) + said(format, values...);
}

// Whether the text is the one line, line end and all, an exchange says on
// standard error once it has waited about a second for its turn: with the
// seconds it still waits at most, fewer than the whole wait, and as many
// fewer as a loaded machine made it late to start waiting.
bool is_waiting_notice(const std::string& text);

// What every run that loads a file of this size says of it on standard
// error ('\n' line end): nothing for 86,400 bytes.
std::string size_note(std::size_t size);

// A text run's messages as a JSON run gives them on standard error: each
// line after "kswitch: ".
std::string as_json_messages(const std::string& messages);

// The line an exchange of menus from and target prints once it has saved.
std::string switching(int from, int target);
// All an exchange prints when its save is refused.
std::string cannot_write(int from, int target);
// All an exchange prints when its save went through and left saved.
std::string exchanged_output(const bytes& saved, int from, int target);

// The report the tool prints for a file of these bytes (a short file
// reads as zero-filled), '\n' line ends, as the printf program of
// bench/printf_floor.c prints it: not the tool's own renderer.
std::string report_of(const bytes& file);
// The JSON document the tool prints for a file of these bytes.
std::string json_of(const bytes& file);
// A file after the exchange of menus a and b: a short file comes back full
// length, zero-filled; a long one keeps everything past the configuration.
bytes swapped(bytes file, int a, int b);

// Whether the directory holds anything but the names given: the
// temporary file of a save is ".<name>.kswitch-XXXXXX" beside the board's file.
bool only_these_in(const scratch_dir& dir, std::vector<std::string> names);

// Everything a board's directory holds, sorted, once an exchange has taken
// its turn there: the board's file under its name and the lock file beside
// it through which both systems' exchanges take turns, which stays. Nothing
// else may be left.
std::vector<std::string> names_after_exchange(const std::string& board = "kirwel.dat");

// ---- Starting programs ----------------------------------------------------------

// Where the program's standard output goes.
enum class output_to {
  pipe,               // captured in run_result::out
  closed,             // descriptor 1 closed before the program starts
  file,               // the file named in run_options::out_file
  pipe_closed_early,  // a pipe whose reader is gone before the program writes
  // A pipe of one page that the caller left non-blocking, captured in
  // run_result::out by a reader that lets it fill before it reads, a page
  // at a time: a write that meets it full fails with EAGAIN.
  pipe_nonblocking,
};

struct run_as {
  unsigned uid;
  unsigned gid;
  std::vector<unsigned> groups;  // supplementary groups
};

inline constexpr std::uint64_t no_limit = ~std::uint64_t(0);

// Everything but the program, its directory and its arguments. The plain
// options (output captured, no limits, the tests' own user) work on every
// platform; the others are POSIX's.
struct run_options {
  std::uint64_t file_size_limit = no_limit;      // bytes
  std::uint64_t address_space_limit = no_limit;  // bytes
  std::uint64_t open_files_limit = no_limit;     // descriptors, 0 to 2 among them
  // Only takes effect when the tests run as root. The program then runs
  // from a copy in a directory any user may enter.
  std::optional<run_as> user{};
  output_to out = output_to::pipe;
  bool stdin_closed = false;  // descriptor 0 closed before the program starts
  std::string out_file{};
  // When set, standard input reads this file (else it is the null device's
  // on Windows and the tests' own elsewhere).
  std::string in_file{};
  // When set, standard input is a pipe left non-blocking, which a writer
  // that pauses before and between its pieces fills with this text: a read
  // that meets it empty fails with EAGAIN (POSIX).
  std::optional<std::string> in_slow_pipe{};
  // NAME=value, over the tests' own environment: such as LD_PRELOAD for the
  // fault shim (shim_control.hpp).
  std::vector<std::string> environment{};
  // Words before the program's own, such as a tracer's command (trace.hpp).
  std::vector<std::string> prefix{};
  std::chrono::seconds timeout{120};  // then the program is killed
  // When set, the program starts in this open directory rather than in the
  // directory named: a path may be too long to name it by.
  int directory_fd = -1;
};

// Why this platform cannot start a program with these options, or null.
const char* not_honoured(const run_options& options);

#define SKIP_UNLESS_HONOURED(options)                                                           \
  if (const char* kswitch_why_not = ::kswitch::testing::not_honoured(options); kswitch_why_not) \
  GTEST_SKIP() << kswitch_why_not

struct run_result {
  int status = -1;  // the exit status; 128 + the signal that ended it, on POSIX
  bool signaled = false;
  std::string out;  // standard output, as the program wrote it (when it went to a pipe)
  std::string err;  // standard error, kept whole: a sanitizer's report lands there
};

// A program started and not yet waited for, so that several can run at once.
class started_program {
 public:
  // A program given by a relative path is taken from the directory of the
  // running test program, where the build puts what the tests start.
  started_program(const std::string& program, const std::filesystem::path& directory,
                  const std::vector<std::string>& args, const run_options& options = {});
  started_program(const started_program&) = delete;
  started_program& operator=(const started_program&) = delete;
  ~started_program();

  // Collects the output until the program ends, then its status.
  run_result wait();

 private:
  struct state;
  std::unique_ptr<state> state_;
};

run_result run_program(const std::string& program, const std::filesystem::path& directory,
                       const std::vector<std::string>& args, const run_options& options = {});

// The built tool, in a directory.
run_result run_tool(const std::filesystem::path& directory, const std::vector<std::string>& args,
                    const run_options& options = {});
class started_tool : public started_program {
 public:
  started_tool(const std::filesystem::path& directory, const std::vector<std::string>& args,
               const run_options& options = {});
};

// The user "nobody", in its own group, with no other groups.
run_as nobody();
inline constexpr unsigned nobody_id = 65534;
// Whether the tests run as root (on Windows: never, in these tests' terms).
bool running_as_root();

#define SKIP_UNLESS_ROOT() \
  if (!::kswitch::testing::running_as_root()) GTEST_SKIP() << "needs root, to act as other users"

// Whether the programs the tests start run under an emulator (a cross
// build's): a tracer or a preloaded library would then see the emulator.
bool emulated();

// How many times a check of a race runs its programs against each other:
// fewer where each start takes long (a Windows program under an emulator).
extern const int race_attempts;

// A text as the tool prints it: its line ends are those of this platform's
// text stream.
std::string as_printed(const std::string& text);

// What tells one file from another that replaced it under the same name, and
// a write to it: the file's number and its last-write time.
struct file_identity {
  unsigned long long number = 0;
  long long written = 0;
  bool operator==(const file_identity&) const = default;
};
file_identity identity_of(const std::filesystem::path& file);

// Everything about a directory's entry that a run may change, as this
// platform tells it (kind, mode, owner, size, file number, times), and a
// regular file's bytes. A run that must change nothing leaves all of it.
struct entry_state {
  std::string facts;
  bytes data;
  bool operator==(const entry_state&) const = default;
};
entry_state state_of(const std::filesystem::path& entry);
using dir_state = std::map<std::string, entry_state>;
// With the directory's own entry, keyed ".", unless only its entries count:
// a save that made and removed its temporary file changes the directory's
// times and nothing else.
dir_state snapshot(const std::filesystem::path& dir, bool with_directory = true);
std::string names_in(const dir_state& state);
// Whether a run that took its turn and saved nothing left the directory as
// it was: unchanged but for the lock file of the turn, which stays (made
// now, where it was not there before).
bool as_before_but_the_turn_file(const dir_state& before, dir_state after, const std::string& board = "kirwel.dat");

}  // namespace kswitch::testing

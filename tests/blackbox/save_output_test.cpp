// Whatever happens to standard output (full, closed, a pipe closed early),
// the board fares exactly as it would on a terminal; the run's status and
// standard error say what became of the output.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "tool.hpp"

namespace kswitch {
namespace {

using testing::bytes;
using testing::patterned_file;
using testing::read_bytes;
using testing::run_options;
using testing::run_result;
using testing::run_tool;
using testing::scratch_dir;
using testing::swapped;
using testing::write_bytes;

enum class run { report, version, exchange, failed_save };

struct output_case {
  const char* what;
  run kind;
  testing::output_to out;
  bool stdin_closed;
  int status;
  std::string err;    // all of standard error
  bool json = false;  // with --json
};

const int by_sigpipe = 128 + SIGPIPE;

// The board's file, with a tail: every run that loads it says so on
// standard error, after what it says before the board is let go of.
const std::size_t board_size = config_file_size + 5000;
const std::string tail = testing::size_note(board_size);

void check(const std::vector<output_case>& cases) {
  using testing::output_to;
  const bytes original = patterned_file(board_size, 28);
  for (const auto& c : cases) {
    scratch_dir dir;
    write_bytes(dir / "kirwel.dat", original);
    const testing::dir_state before = testing::snapshot(dir.path(), false);
    run_options options{.out = c.out, .stdin_closed = c.stdin_closed};
    if (c.out == output_to::file) options.out_file = "/dev/full";
    // The limit stops the temporary file, not the output: /dev/full is no
    // regular file.
    if (c.kind == run::failed_save) options.file_size_limit = 40 * 1024;
    std::vector<std::string> args = c.kind == run::report    ? std::vector<std::string>{}
                                    : c.kind == run::version ? std::vector<std::string>{"--version"}
                                                             : std::vector<std::string>{"/fm=0", "/tm=1"};
    if (c.json) args.insert(args.begin(), "--json");
    const run_result r = run_tool(dir.path(), args, options);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.signaled, c.status == by_sigpipe) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    if (c.out == output_to::pipe) {
      EXPECT_EQ(r.out, "") << c.what;
    }
    if (c.kind == run::exchange) {
      EXPECT_TRUE(read_bytes(dir / "kirwel.dat") == swapped(original, 0, 1)) << c.what << ": not saved";
      EXPECT_EQ(dir.names(), testing::names_after_exchange()) << c.what;
    } else {
      const testing::dir_state after = testing::snapshot(dir.path(), false);
      EXPECT_TRUE(c.kind == run::failed_save ? testing::as_before_but_the_turn_file(before, after) : after == before)
          << c.what << ": the directory now holds " << testing::names_in(after);
    }
  }
}

// Whatever happens to standard output, the board fares exactly as it would
// on a terminal: a report and --version leave it, an exchange saves it.
// Output that is full or closed ends the run with status 2 and one line on
// standard error saying why. A closed pipe ends a run that saved or changed
// nothing silently by SIGPIPE, an exchange only once it has saved. A JSON
// run ends the same, its messages on standard error before the line that
// says why.
TEST(SaveOutput, TheFilesFateDoesNotDependOnStandardOutput) {
  using testing::output_lost;
  using testing::output_to;
  const std::string no_space = output_lost("No space left on device");
  const std::string bad_descriptor = output_lost("Bad file descriptor");
  const std::string json_switching = testing::as_json_messages(testing::switching(0, 1));
  check({
      {"report into /dev/full", run::report, output_to::file, false, 2, tail + no_space},
      {"report, output closed", run::report, output_to::closed, false, 2, tail + bad_descriptor},
      {"report into a closed pipe", run::report, output_to::pipe_closed_early, false, by_sigpipe, tail},
      {"--version into /dev/full", run::version, output_to::file, false, 2, no_space},
      {"exchange into /dev/full", run::exchange, output_to::file, false, 2, tail + no_space},
      // The temporary file may get descriptor 1.
      {"exchange, output closed", run::exchange, output_to::closed, false, 2, tail + bad_descriptor},
      // The next files opened would take descriptors 0 and 1: the board's
      // file must not become "standard output".
      {"exchange, input and output closed", run::exchange, output_to::closed, true, 2, tail + bad_descriptor},
      {"exchange into a closed pipe", run::exchange, output_to::pipe_closed_early, false, by_sigpipe, tail},
      {"--json report into /dev/full", run::report, output_to::file, false, 2, tail + no_space, true},
      {"--json report, output closed", run::report, output_to::closed, false, 2, tail + bad_descriptor, true},
      {"--json report into a closed pipe", run::report, output_to::pipe_closed_early, false, by_sigpipe, tail, true},
      {"--json exchange into /dev/full", run::exchange, output_to::file, false, 2, json_switching + tail + no_space,
       true},
      {"--json exchange, output closed", run::exchange, output_to::closed, false, 2,
       json_switching + tail + bad_descriptor, true},
  });
}

// A save that fails (here under a file-size limit that stops the temporary
// file) leaves the board as it was, whatever the output: its status 1 wins
// over the output's 2, a closed pipe does not end it silently, and a JSON
// run whose save fails prints no document at all.
TEST(SaveOutput, FailedSaveSaysSoWhateverTheOutput) {
  using testing::output_lost;
  using testing::output_to;
  const std::string json_switching = testing::as_json_messages(testing::switching(0, 1));
  const std::string json_not_written = testing::as_json_messages(testing::not_written_line);
  // Why, on standard error, before anything about the output.
  const std::string why =
      testing::error_line(messages::not_saved_step, "kirwel.dat", messages::step_write, std::strerror(EFBIG));
  check({
      {"failed save into /dev/full", run::failed_save, output_to::file, false, 1,
       tail + why + output_lost("No space left on device")},
      {"failed save, output closed", run::failed_save, output_to::closed, false, 1,
       tail + why + output_lost("Bad file descriptor")},
      {"failed save into a closed pipe", run::failed_save, output_to::pipe_closed_early, false, 1,
       tail + why + output_lost("Broken pipe")},
      {"--json failed save", run::failed_save, output_to::pipe, false, 1,
       json_switching + tail + json_not_written + why, true},
  });
}

}  // namespace
}  // namespace kswitch

// Standard output a pipe that the caller left non-blocking: the tool waits
// while it is full and goes on as its reader reads, so that the report,
// the document and an exchange's messages arrive whole. (A pipe whose
// reader has gone, a full device and a closed descriptor stay failures:
// SaveOutput in save_output_test.cpp.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool.hpp"

namespace kswitch {
namespace {

using testing::bytes;

TEST(OutputPipe, ANonBlockingPipeThatFillsIsWaitedFor) {
  const testing::run_options slow_pipe{.out = testing::output_to::pipe_nonblocking};
  SKIP_UNLESS_HONOURED(slow_pipe);
  const bytes board = testing::patterned_file(config_file_size, 5);
  struct pipe_case {
    std::vector<std::string> args;
    std::string out;
  };
  const pipe_case cases[] = {
      {{}, testing::banner + testing::report_of(board)},
      {{"--json"}, testing::json_of(board)},
      {{"/fm=0", "/tm=1"}, testing::exchanged_output(testing::swapped(board, 0, 1), 0, 1)},
  };
  for (const pipe_case& c : cases) {
    const std::string shown = c.args.empty() ? "a report" : c.args[0];
    testing::scratch_dir dir;
    testing::write_bytes(dir / "kirwel.dat", board);
    const testing::run_result r = testing::run_tool(dir.path(), c.args, slow_pipe);
    EXPECT_EQ(r.status, 0) << shown;
    EXPECT_EQ(r.err, "") << shown;
    EXPECT_GT(r.out.size(), 4096u * 4) << shown << ": too little to fill the pipe";
    EXPECT_TRUE(r.out == c.out) << shown << ": " << r.out.size() << " bytes arrived of " << c.out.size();
  }
}

}  // namespace
}  // namespace kswitch

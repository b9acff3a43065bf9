// The built tool's whole report against an oracle that shares no code with
// it: the printf program of bench/printf_floor.c, built for this platform
// beside the tool, which prints the same rows through the C library's
// printf. Both print through their platform's text stream, so their bytes
// must be the same, line ends and all, for boards of every kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tool.hpp"

namespace kswitch {
namespace {

using testing::bytes;
using testing::run_result;

// The first line in which two outputs differ, for the failure's message.
std::string first_difference(const std::string& a, const std::string& b) {
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  const std::size_t line = a.rfind('\n', at) == std::string::npos ? 0 : a.rfind('\n', at) + 1;
  const auto line_of = [&](const std::string& s) { return s.substr(line, s.find('\n', line) - line); };
  return "the tool: \"" + line_of(a) + "\", printf: \"" + line_of(b) + "\"";
}

struct board_case {
  std::string what;
  bytes data;
};

std::vector<board_case> boards() {
  std::vector<board_case> cases;
  std::mt19937 random(23);
  const auto random_bytes = [&](std::size_t size, unsigned nul_one_in) {
    bytes data(size);
    for (auto& b : data) b = static_cast<unsigned char>(random() % nul_one_in == 0 ? 0 : random() % 256);
    return data;
  };
  // Random bytes: texts mostly full to their fields' ends, numbers of every
  // kind; then NULs often, so that texts end anywhere in their fields.
  for (int i = 0; i < 3; ++i)
    cases.push_back({"random board " + std::to_string(i), random_bytes(config_file_size, 256)});
  for (int i = 0; i < 3; ++i)
    cases.push_back({"random board with many NULs " + std::to_string(i), random_bytes(config_file_size, 5)});
  // Every text full and every number at its widest (the longest report),
  // and the other ends of the words.
  for (const unsigned char fill : {0x80, 0xFF, 0x7F, 0x00, 0x25})
    cases.push_back({"every byte " + std::to_string(fill), bytes(config_file_size, fill)});
  cases.push_back({"a short file, zero-filled", random_bytes(9000, 256)});
  cases.push_back({"a long file", random_bytes(config_file_size + 777, 9)});
  cases.push_back({"the sample", testing::read_bytes(KSWITCH_SAMPLE)});
  return cases;
}

TEST(ReportOracle, EveryBoardPrintsAsThePrintfProgramPrintsIt) {
  for (const board_case& c : boards()) {
    testing::scratch_dir dir;
    testing::write_bytes(dir / "kirwel.dat", c.data);
    const run_result tool = testing::run_tool(dir.path(), {});
    const run_result oracle = testing::run_program(KSWITCH_PRINTF_FLOOR, dir.path(), {});
    ASSERT_EQ(oracle.status, 0) << c.what << ": the printf program failed";
    EXPECT_EQ(tool.status, 0) << c.what;
    EXPECT_EQ(tool.err, testing::as_printed(testing::size_note(c.data.size()))) << c.what;
    EXPECT_GE(std::count(tool.out.begin(), tool.out.end(), '\n'), 4546) << c.what << ": no whole report";
    EXPECT_TRUE(tool.out == oracle.out) << c.what << ": " << first_difference(tool.out, oracle.out);
  }
}

}  // namespace
}  // namespace kswitch

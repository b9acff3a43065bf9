// Runs of the tool under strace, for the steps of a save that leave no mark
// a test could see afterwards: the mode a file was made with, the order of
// the flushes and the rename. POSIX only.
#pragma once

#include <string>
#include <vector>

#include "tool.hpp"

namespace kswitch::testing {

// Why strace cannot trace the tool here, or "" when it can.
std::string why_not_traceable();

#define SKIP_UNLESS_TRACEABLE()                                                                      \
  if (const std::string kswitch_why = ::kswitch::testing::why_not_traceable(); !kswitch_why.empty()) \
  GTEST_SKIP() << kswitch_why

struct traced_run {
  run_result result;
  // One line per call traced, as strace prints it, without its process id
  // and the padding before the result: 'fsync(3) = 0'.
  std::vector<std::string> calls;
};

// The tool in a directory, with the calls strace's -e trace= names.
traced_run run_traced(const std::filesystem::path& directory, const std::vector<std::string>& args,
                      const std::string& calls);

}  // namespace kswitch::testing

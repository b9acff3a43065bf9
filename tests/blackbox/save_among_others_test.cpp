// Two operators exchange different menus at the same moment, on every
// platform: each run waits for the other's save and loads what it left, so
// both exchanges are on disk, and each report shows what that run saved.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool.hpp"

namespace kswitch {
namespace {

using testing::bytes;
using testing::exchanged_output;
using testing::read_bytes;
using testing::run_result;
using testing::scratch_dir;
using testing::swapped;

TEST(SaveAmongOthers, TwoExchangesAtOnceBothLand) {
  // A long tail keeps each save busy for longer, so that the two meet.
  const bytes original = testing::patterned_file(config_file_size + 300000, 21);
  const bytes both = swapped(swapped(original, 0, 1), 2, 3);
  int lost = 0;
  for (int attempt = 0; attempt < testing::race_attempts; ++attempt) {
    scratch_dir dir;
    testing::write_bytes(dir / "kirwel.dat", original);
    testing::started_tool first(dir.path(), {"/fm=0", "/tm=1"});
    testing::started_tool second(dir.path(), {"/fm=2", "/tm=3"});
    const run_result a = first.wait(), b = second.wait();
    ASSERT_EQ(a.status, 0) << a.out;
    ASSERT_EQ(b.status, 0) << b.out;
    EXPECT_EQ(a.err + b.err, "");
    if (read_bytes(dir / "kirwel.dat") != both) ++lost;
    const bool a_last = a.out == testing::as_printed(exchanged_output(both, 0, 1));
    const bool b_last = b.out == testing::as_printed(exchanged_output(both, 2, 3));
    EXPECT_TRUE(a_last != b_last) << "attempt " << attempt;
    EXPECT_EQ(dir.names(), testing::names_after_exchange());
  }
  EXPECT_EQ(lost, 0) << "of " << testing::race_attempts << " pairs of exchanges, one was lost this often";
}

}  // namespace
}  // namespace kswitch

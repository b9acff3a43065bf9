// The POSIX part of the save among others: an exchange held between its
// load and its rename by the fault shim, while a report and a second
// exchange run beside it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "shim_control.hpp"
#include "tool.hpp"

namespace kswitch {
namespace {

using testing::banner;
using testing::bytes;
using testing::exchanged_output;
using testing::patterned_file;
using testing::read_bytes;
using testing::report_of;
using testing::run_result;
using testing::run_tool;
using testing::scratch_dir;
using testing::swapped;
using testing::write_bytes;

// The first exchange held between its load and its rename, the board
// locked: a report meanwhile does not wait and shows the board as it was,
// a second exchange waits, and once the first has renamed its file the
// second takes the new one, so both exchanges are on disk.
TEST(SaveAmongOthers, SecondExchangeWaitsForTheFirstAndTakesItsFile) {
  const bytes original = patterned_file(config_file_size, 21);
  const bytes both = swapped(swapped(original, 0, 1), 2, 3);
  SKIP_UNLESS_SHIM_LOADS();
  scratch_dir dir;
  write_bytes(dir / "kirwel.dat", original);
  testing::held_call flush("fsync");
  testing::started_tool first(dir.path(), {"/fm=0", "/tm=1"},
                              {.environment = testing::shim_environment(flush.settings())});
  ASSERT_TRUE(flush.wait_until_held()) << "the first exchange never flushed its replacement";
  const auto report_started = std::chrono::steady_clock::now();
  const run_result report = run_tool(dir.path(), {});
  const auto report_took = std::chrono::steady_clock::now() - report_started;
  EXPECT_EQ(report.out, banner + report_of(original));
  EXPECT_LT(report_took, std::chrono::seconds(5)) << "a report waited for the lock";
  testing::started_tool second(dir.path(), {"/fm=2", "/tm=3"});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(read_bytes(dir / "kirwel.dat"), original) << "the second exchange did not wait for the first";
  flush.release();
  const run_result a = first.wait(), b = second.wait();
  EXPECT_EQ(a.status, 0) << a.out;
  EXPECT_EQ(b.status, 0) << b.out;
  EXPECT_EQ(a.out, exchanged_output(swapped(original, 0, 1), 0, 1));
  EXPECT_EQ(b.out, exchanged_output(both, 2, 3));
  EXPECT_EQ(read_bytes(dir / "kirwel.dat"), both);
  EXPECT_TRUE(testing::only_these_in(dir, {"kirwel.dat"}));
}

}  // namespace
}  // namespace kswitch

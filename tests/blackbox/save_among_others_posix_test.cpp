// The POSIX part of the save among others: an exchange held between its
// load and its rename by the fault shim, while a report and a second
// exchange run beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "document/members.hpp"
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
  EXPECT_EQ(dir.names(), testing::names_after_exchange());
}

// An apply held between its load and its rename while another program
// rewrites a byte of the board in place: the save's check before the rename
// refuses it, as an exchange's, and the other program's byte stays.
TEST(SaveAmongOthers, ApplyHeldWhileAnotherProgramWritesIsRefused) {
  SKIP_UNLESS_SHIM_LOADS();
  const bytes original = patterned_file(config_file_size, 24);
  scratch_dir dir, documents;
  write_bytes(dir / "kirwel.dat", original);
  const std::string doc = R"({"format": "kirwel.dat", "format_version": )" + std::to_string(document::version) +
                          R"(, "general": {"sysop": "Held"}})";
  write_bytes(documents / "doc.json", bytes(doc.begin(), doc.end()));
  testing::held_call flush("fsync");
  testing::started_tool apply(dir.path(), {"--apply", (documents / "doc.json").string()},
                              {.environment = testing::shim_environment(flush.settings())});
  ASSERT_TRUE(flush.wait_until_held()) << "the apply never flushed its replacement";
  bytes others = original;
  const std::size_t at = testing::menu_at(4) + 9;
  others[at] ^= 0x5A;
  const int fd = ::open((dir / "kirwel.dat").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, &others[at], 1, off_t(at)), 1);
  ::close(fd);
  flush.release();
  const run_result r = apply.wait();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::string(messages::prefix) + messages::cannot_write +
                       testing::error_line(messages::not_saved_changed, "kirwel.dat"));
  EXPECT_EQ(read_bytes(dir / "kirwel.dat"), others);
  EXPECT_EQ(dir.names(), testing::names_after_exchange());
}

}  // namespace
}  // namespace kswitch

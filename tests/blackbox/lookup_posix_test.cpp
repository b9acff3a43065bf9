// The lookup's rows and checks that need POSIX's own calls: links, devices,
// FIFOs, other users, case variants that only a case-sensitive file system
// can hold side by side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lookup.hpp"
#include "shim_control.hpp"
#include "tool.hpp"

namespace kswitch {

namespace testing {

std::vector<no_board_case> platform_no_board_cases() {
  const bytes board = patterned_file(config_file_size, 23);
  const run_options may_stall{.timeout = std::chrono::seconds(10)};
  std::vector<no_board_case> cases = {
      {"a dangling symbolic link",
       [](const scratch_dir& d) { ASSERT_EQ(::symlink("missing.dat", (d / "kirwel.dat").c_str()), 0); }},
      {"a link to a character device",
       [](const scratch_dir& d) { ASSERT_EQ(::symlink("/dev/zero", (d / "kirwel.dat").c_str()), 0); }, may_stall},
      {"a FIFO with nobody at the other end",
       [](const scratch_dir& d) { ASSERT_EQ(::mkfifo((d / "kirwel.dat").c_str(), 0644), 0); }, may_stall},
  };
  if (running_as_root())
    cases.push_back({"a file the user may not read (nobody, file 0600 root, directory open to all)",
                     [board](const scratch_dir& d) {
                       write_bytes(d / "kirwel.dat", board);
                       ::chmod((d / "kirwel.dat").c_str(), 0600);
                       ::chmod(d.path().c_str(), 0777);
                     },
                     {.user = nobody(), .timeout = std::chrono::seconds(10)}});
  return cases;
}

}  // namespace testing

namespace {

using testing::banner;
using testing::bytes;
using testing::cannot_find;
using testing::patterned_file;
using testing::read_bytes;
using testing::report_of;
using testing::run_result;
using testing::run_tool;
using testing::scratch_dir;
using testing::swapped;
using testing::write_bytes;

struct stat stat_of(const std::filesystem::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
  return st;
}

// A FIFO that another process holds open for reading and writing: an open
// of it never blocks, so anything written into it would stay there to be
// found.
TEST(Lookup, HeldOpenFifoGetsNothingWrittenIntoIt) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"/fm=0", "/tm=1"}}) {
    scratch_dir dir;
    ASSERT_EQ(::mkfifo((dir / "kirwel.dat").c_str(), 0644), 0);
    const int held = ::open((dir / "kirwel.dat").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(held, 0);
    const testing::dir_state before = testing::snapshot(dir.path());
    const run_result r = run_tool(dir.path(), args, {.timeout = std::chrono::seconds(10)});
    EXPECT_EQ(r.status, 0) << args.size();
    EXPECT_EQ(r.out, cannot_find) << args.size();
    char buffer[4096];
    EXPECT_LE(::read(held, buffer, sizeof buffer), 0) << "bytes were written into the FIFO";
    ::close(held);
    EXPECT_TRUE(testing::snapshot(dir.path()) == before) << args.size();
  }
}

// Root runs the tool in a directory that the board's user may write. A link
// named kirwel.dat that someone else planted there counts as no file, in a
// report and an exchange alike; links that root, the target's owner or the
// running user made are followed.
TEST(Lookup, LinkPlantedBySomeoneElseIsNoFile) {
  SKIP_UNLESS_ROOT();
  struct link_case {
    const char* what;
    uid_t link_owner, middle_owner, target_owner;  // middle_owner: a second link in the chain
    bool chain, followed;
  };
  const link_case cases[] = {
      {"link by nobody to root's file", 65534, 0, 0, false, false},
      {"link by root to root's file", 0, 0, 0, false, true},
      {"link by nobody to nobody's file", 65534, 0, 65534, false, true},
      {"link by root, then by nobody, to root's file", 0, 65534, 0, true, false},
      {"link by nobody, then by root, to root's file", 65534, 0, 0, true, false},
      {"two links by root to root's file", 0, 0, 0, true, true},
  };
  for (const auto& c : cases) {
    scratch_dir dir, elsewhere;
    ::chmod(dir.path().c_str(), 0777);
    const auto secret = elsewhere / "secret";
    const bytes original = patterned_file(config_file_size, 27);
    write_bytes(secret, original);
    ::chmod(secret.c_str(), 0600);
    ASSERT_EQ(::chown(secret.c_str(), c.target_owner, c.target_owner), 0);
    if (c.chain) {
      std::filesystem::create_symlink(secret, dir / "middle");
      ASSERT_EQ(::lchown((dir / "middle").c_str(), c.middle_owner, c.middle_owner), 0);
      std::filesystem::create_symlink("middle", dir / "kirwel.dat");
    } else {
      std::filesystem::create_symlink(secret, dir / "kirwel.dat");
    }
    ASSERT_EQ(::lchown((dir / "kirwel.dat").c_str(), c.link_owner, c.link_owner), 0);

    const run_result report = run_tool(dir.path(), {});
    const run_result exchange = run_tool(dir.path(), {"/fm=0", "/tm=1"});
    EXPECT_EQ(report.status, 0) << c.what;
    EXPECT_EQ(exchange.status, 0) << c.what;
    if (c.followed) {
      EXPECT_EQ(report.out, banner + report_of(original)) << c.what;
      EXPECT_EQ(read_bytes(secret), swapped(original, 0, 1)) << c.what;
      EXPECT_EQ(stat_of(secret).st_uid, c.target_owner) << c.what;
    } else {
      EXPECT_EQ(report.out, cannot_find) << c.what;
      EXPECT_EQ(exchange.out, cannot_find) << c.what;
      EXPECT_EQ(read_bytes(secret), original) << c.what;
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "kirwel.dat")) << c.what;
    EXPECT_EQ(elsewhere.names(), std::vector<std::string>{"secret"}) << c.what;
  }
}

// Without the exact name, the first case variant in byte order is the
// board, whatever order the directory lists them in: the same directory
// always gives the same answer. Eight variants, each a board of its own,
// made smallest first, so that a listing in the order they were made, in
// its reverse or by a hash seldom starts with the right one.
TEST(Lookup, CaseVariantsAreTakenInByteOrder) {
  const std::vector<std::string> names = {"KIRWEL.DAT", "KIRWEL.DAt", "KIRWEL.dAT", "KIRWel.DAT",
                                          "KiRWEL.DAT", "kIRWEL.DAT", "kirwel.dAt", "kirwel.daT"};
  ASSERT_TRUE(std::is_sorted(names.begin(), names.end()));
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"/fm=0", "/tm=1"}}) {
    scratch_dir dir;
    for (std::size_t i = 0; i < names.size(); ++i)
      write_bytes(dir / names[i], patterned_file(config_file_size, 50 + unsigned(i)));
    const run_result r = run_tool(dir.path(), args);
    const bytes first = patterned_file(config_file_size, 50);
    EXPECT_EQ(r.status, 0);
    if (args.empty()) {
      EXPECT_EQ(r.out, banner + report_of(first)) << "another variant than " << names[0] << " was reported";
    } else {
      EXPECT_EQ(r.out, testing::exchanged_output(swapped(first, 0, 1), 0, 1));
      EXPECT_EQ(read_bytes(dir / names[0]), swapped(first, 0, 1))
          << "another variant than " << names[0] << " was saved";
    }
    for (std::size_t i = 1; i < names.size(); ++i)
      EXPECT_EQ(read_bytes(dir / names[i]), patterned_file(config_file_size, 50 + unsigned(i))) << names[i];
    // The exchange's lock file of the turn is named after the variant it took.
    std::vector<std::string> left = names;
    if (!args.empty()) left.insert(left.begin() + 1, testing::names_after_exchange(names[0]).back());
    EXPECT_EQ(dir.names(), left);
  }
}

// The name is swapped for a link to another file between the lookup, which
// found a regular file, and the open (the open held until the swap is
// done): the link is not followed, the run finds no board, and the other
// file is neither shown nor changed.
TEST(Lookup, NameSwappedForALinkAfterTheLookupIsNotFollowed) {
  SKIP_UNLESS_SHIM_LOADS();
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"/fm=0", "/tm=1"}}) {
    scratch_dir dir, elsewhere;
    const bytes board = patterned_file(config_file_size, 60), secret = patterned_file(config_file_size, 61);
    write_bytes(dir / "kirwel.dat", board);
    write_bytes(elsewhere / "secret", secret);
    testing::held_call open("open");
    testing::started_tool run(dir.path(), args, {.environment = testing::shim_environment(open.settings())});
    ASSERT_TRUE(open.wait_until_held()) << "the run never opened kirwel.dat";
    std::filesystem::create_symlink(elsewhere / "secret", dir / "link");
    std::filesystem::rename(dir / "link", dir / "kirwel.dat");
    open.release();
    const run_result r = run.wait();
    EXPECT_EQ(r.status, 0) << args.size();
    EXPECT_EQ(r.out, cannot_find) << args.size()
                                  << (r.out == banner + report_of(secret) ? ": the link was followed" : "");
    EXPECT_EQ(read_bytes(elsewhere / "secret"), secret) << args.size();
    EXPECT_EQ(elsewhere.names(), std::vector<std::string>{"secret"}) << args.size();
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "kirwel.dat")) << args.size();
  }
}

}  // namespace
}  // namespace kswitch

// The save among other programs and users: real processes of the built tool
// against concurrent runs, other users, extended attributes, sparse files
// and odd directories. What it must never do: lose an exchange, undo another
// program's edit, give the file away, or leave a temporary file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tool.hpp"

namespace kswitch {
namespace {

using testing::banner;
using testing::bytes;
using testing::cannot_write;
using testing::exchanged_output;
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

// Two operators exchange different menus at the same moment: each run waits
// for the other's save and loads what it left, so both exchanges are on disk.
TEST(SaveAmongOthers, TwoExchangesAtOnceBothLand) {
  const bytes original = patterned_file(config_file_size, 21);
  const bytes both = swapped(swapped(original, 0, 1), 2, 3);
  int lost = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    scratch_dir dir;
    write_bytes(dir / "kirwel.dat", original);
    testing::started_tool first(dir.path(), {"/fm=0", "/tm=1"});
    testing::started_tool second(dir.path(), {"/fm=2", "/tm=3"});
    const run_result a = first.wait(), b = second.wait();
    ASSERT_EQ(a.status, 0) << a.out;
    ASSERT_EQ(b.status, 0) << b.out;
    if (read_bytes(dir / "kirwel.dat") != both) ++lost;
    // Each report shows what that run saved: one of them saw both exchanges.
    const bool a_last = a.out == exchanged_output(both, 0, 1);
    const bool b_last = b.out == exchanged_output(both, 2, 3);
    EXPECT_TRUE(a_last != b_last) << "attempt " << attempt;
    EXPECT_TRUE(testing::only_these_in(dir, {"kirwel.dat"}));
  }
  EXPECT_EQ(lost, 0) << "of 100 pairs of exchanges, one was lost this often";
}

// A member of the file's group saves it: the group and the mode stay, so the
// board (running as the file's owner or its group) can still read it.
TEST(SaveIdentity, GroupMemberKeepsTheGroupAndTheMode) {
  SKIP_UNLESS_ROOT();
  scratch_dir dir;
  const bytes original = patterned_file(config_file_size, 22);
  write_bytes(dir / "kirwel.dat", original);
  ASSERT_EQ(::chown((dir / "kirwel.dat").c_str(), 1001, 2000), 0);
  ASSERT_EQ(::chmod((dir / "kirwel.dat").c_str(), 0660), 0);
  ASSERT_EQ(::chown(dir.path().c_str(), 1001, 2000), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0775), 0);
  const run_result r = run_tool(dir.path(), {"/fm=0", "/tm=1"}, {.user = testing::run_as{1002, 1002, {2000}}});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_bytes(dir / "kirwel.dat"), swapped(original, 0, 1));
  const struct stat st = stat_of(dir / "kirwel.dat");
  EXPECT_EQ(st.st_gid, 2000u);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  // The owner is the one thing a rename by another user cannot keep.
  EXPECT_EQ(st.st_uid, 1002u);
}

// An access ACL in the kernel's own format: version 2, then (tag, permissions,
// id) entries in tag order, every number little-endian.
bytes access_acl(std::uint32_t named_user) {
  bytes acl;
  const auto put = [&](std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) acl.push_back(static_cast<unsigned char>(value >> (8 * i)));
  };
  constexpr std::uint32_t none = 0xFFFFFFFF;
  put(2, 4);
  const std::uint32_t entries[][3] = {
      {0x01, 6, none}, {0x02, 6, named_user}, {0x04, 4, none}, {0x10, 6, none}, {0x20, 0, none}};
  for (const auto& e : entries) {
    put(e[0], 2);
    put(e[1], 2);
    put(e[2], 4);
  }
  return acl;
}

bytes xattr_of(const std::filesystem::path& file, const char* name) {
  unsigned char value[4096];
  const ssize_t n = ::getxattr(file.c_str(), name, value, sizeof value);
  return n < 0 ? bytes{} : bytes(value, value + n);
}

TEST(SaveIdentity, ExtendedAttributesAndTheAccessAclAreCarried) {
  scratch_dir dir;
  const auto file = dir / "kirwel.dat";
  const bytes original = patterned_file(config_file_size, 23);
  write_bytes(file, original);
  ::chmod(file.c_str(), 0640);
  const std::string tag = "board 7, line 3";
  const bytes acl = access_acl(1001);
  if (::setxattr(file.c_str(), "user.kirwel.tag", tag.data(), tag.size(), 0) != 0 ||
      ::setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
    GTEST_SKIP() << "no user attributes or ACLs here: " << std::strerror(errno);
  const mode_t mode = stat_of(file).st_mode & 07777;

  const run_result r = run_tool(dir.path(), {"/fm=0", "/tm=1"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_bytes(file), swapped(original, 0, 1));
  EXPECT_EQ(xattr_of(file, "user.kirwel.tag"), bytes(tag.begin(), tag.end()));
  EXPECT_EQ(xattr_of(file, "system.posix_acl_access"), acl);
  EXPECT_EQ(stat_of(file).st_mode & 07777, mode);
}

// A board with a long, mostly empty tail: the holes stay holes, and the data
// around them stays where it was.
TEST(SaveIdentity, SparseTailStaysSparse) {
  scratch_dir dir;
  const auto file = dir / "kirwel.dat";
  const bytes original = patterned_file(config_file_size, 24);
  write_bytes(file, original);
  constexpr off_t gib = off_t(1) << 30;
  const bytes island = patterned_file(4096, 25), end = patterned_file(4096, 26);
  {
    const int fd = ::open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, island.data(), island.size(), gib / 2), ssize_t(island.size()));
    ASSERT_EQ(::pwrite(fd, end.data(), end.size(), gib), ssize_t(end.size()));
    ::close(fd);
  }
  const struct stat before = stat_of(file);
  if (before.st_blocks * 512 > 1 << 20) GTEST_SKIP() << "this file system does not keep holes";

  const run_result r = run_tool(dir.path(), {"/fm=0", "/tm=1"});
  ASSERT_EQ(r.status, 0) << r.out;
  const struct stat after = stat_of(file);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_LT(after.st_blocks * 512, 1 << 20) << "the hole was filled in";
  const int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  bytes head(config_file_size), got_island(4096), got_end(4096);
  EXPECT_EQ(::pread(fd, head.data(), head.size(), 0), ssize_t(head.size()));
  EXPECT_EQ(::pread(fd, got_island.data(), 4096, gib / 2), 4096);
  EXPECT_EQ(::pread(fd, got_end.data(), 4096, gib), 4096);
  ::close(fd);
  EXPECT_EQ(head, swapped(original, 0, 1));
  EXPECT_EQ(got_island, island);
  EXPECT_EQ(got_end, end);
}

// An exchange in a directory whose path is longer than any path the system
// takes: every call works from a descriptor of the directory.
TEST(SaveDirectories, ExchangeWorksDeeperThanPathMax) {
  scratch_dir top;
  const std::string step(200, 'd');
  std::vector<int> chain{::open(top.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  for (std::size_t depth = 0; depth * (step.size() + 1) <= PATH_MAX; ++depth) {
    ASSERT_EQ(::mkdirat(chain.back(), step.c_str(), 0755), 0);
    chain.push_back(::openat(chain.back(), step.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(chain.back(), 0);
  }
  const int deepest = chain.back();
  const bytes original = patterned_file(config_file_size, 31);
  {
    const int fd = ::openat(deepest, "kirwel.dat", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(::write(fd, original.data(), original.size()), ssize_t(original.size()));
    ::close(fd);
  }
  const run_result r = run_tool("/", {"/fm=0", "/tm=1"}, {.directory_fd = deepest});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, exchanged_output(swapped(original, 0, 1), 0, 1));
  bytes saved(config_file_size + 1);
  const int fd = ::openat(deepest, "kirwel.dat", O_RDONLY | O_CLOEXEC);
  saved.resize(std::size_t(::read(fd, saved.data(), saved.size())));
  ::close(fd);
  EXPECT_EQ(saved, swapped(original, 0, 1));
  // The scratch directory's own cleanup goes by path: take the chain down
  // from its deep end first.
  for (std::size_t i = chain.size() - 1; i > 0; --i) {
    ::unlinkat(chain[i], "kirwel.dat", 0);
    ::close(chain[i]);
    ::unlinkat(chain[i - 1], step.c_str(), AT_REMOVEDIR);
  }
  ::close(chain.front());
}

// A directory marked append-only (or immutable) would keep a temporary file
// for good: the save is refused before anything is created there.
TEST(SaveDirectories, AppendOnlyOrImmutableDirectoryIsRefusedBeforeAnythingIsMade) {
  SKIP_UNLESS_ROOT();
  for (const int flag : {FS_APPEND_FL, FS_IMMUTABLE_FL}) {
    scratch_dir dir;
    const bytes original = patterned_file(config_file_size, 32);
    write_bytes(dir / "kirwel.dat", original);
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) GTEST_SKIP() << "no file flags here";
    const int marked = flags | flag;
    if (::ioctl(fd, FS_IOC_SETFLAGS, &marked) != 0) GTEST_SKIP() << "cannot mark a directory here";
    const run_result r = run_tool(dir.path(), {"/fm=0", "/tm=1"});
    const std::vector<std::string> names = dir.names();
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    ::close(fd);
    EXPECT_EQ(r.status, 1) << flag;
    EXPECT_EQ(r.out, cannot_write(0, 1)) << flag;
    EXPECT_EQ(names, std::vector<std::string>{"kirwel.dat"}) << flag;
    EXPECT_EQ(read_bytes(dir / "kirwel.dat"), original) << flag;
  }
}

}  // namespace
}  // namespace kswitch

// The board's directory: an exchange works in a directory deeper than any
// path the system takes, and a directory marked append-only or immutable,
// which would keep a temporary file for good, is refused before anything is
// made in it, even when the user may enter it but not list it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <string>
#include <vector>

#include "tool.hpp"

namespace kswitch {
namespace {

using testing::bytes;
using testing::cannot_write;
using testing::exchanged_output;
using testing::patterned_file;
using testing::read_bytes;
using testing::run_result;
using testing::run_tool;
using testing::scratch_dir;
using testing::swapped;
using testing::write_bytes;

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

// An append-only directory that the user may write and enter but not list:
// the lookup opens it as a path only, and the flags must still be seen, or
// a temporary file is made that can never be removed again.
TEST(SaveDirectories, AppendOnlyDirectoryThatMayNotBeListedIsRefusedBeforeAnythingIsMade) {
  SKIP_UNLESS_ROOT();
  scratch_dir dir;
  const auto file = dir / "kirwel.dat";
  const bytes original = patterned_file(config_file_size, 44);
  write_bytes(file, original);
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0733), 0);  // others: write and enter, not read
  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) GTEST_SKIP() << "no file flags here";
  const int marked = flags | FS_APPEND_FL;
  if (::ioctl(fd, FS_IOC_SETFLAGS, &marked) != 0) GTEST_SKIP() << "cannot mark a directory here";
  const run_result r = testing::run_tool(dir.path(), {"/fm=0", "/tm=1"}, {.user = testing::nobody()});
  const std::vector<std::string> names = dir.names();
  ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  ::close(fd);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out == testing::cannot_write(0, 1)) << r.out.substr(0, 120);
  EXPECT_EQ(names, std::vector<std::string>{"kirwel.dat"});
  EXPECT_EQ(read_bytes(file), original);
}

}  // namespace
}  // namespace kswitch

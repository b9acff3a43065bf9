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
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shim_control.hpp"
#include "tool.hpp"
#include "trace.hpp"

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

// Another program changes the board, or puts another file under its name,
// between the exchange's load and its rename (the exchange held at its
// flush meanwhile): the save is refused, the other program's bytes stay,
// and no temporary file is left. The same
// size in the same tick of the clock, or on a file system whose time stamps
// stand still, leaves only the bytes to tell; a change past the loaded
// image leaves only the size or the time stamps.
TEST(SaveChecks, ChangeBetweenLoadAndRenameRefusesTheSave) {
  SKIP_UNLESS_SHIM_LOADS();
  struct change_case {
    const char* what;
    std::size_t tail;   // bytes past the image
    bool still_times;   // the tool sees no time stamps
    bool through_link;  // kirwel.dat is a link to a.dat
    std::function<void(const scratch_dir&)> change;
  };
  const auto rewrite_at = [](std::size_t at) {
    return [at](const scratch_dir& dir) {
      const auto file = dir / "kirwel.dat";
      bytes data = read_bytes(file);
      data[at] ^= 0x5A;
      const int fd = ::open(file.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::pwrite(fd, &data[at], 1, off_t(at)), 1);
      ::close(fd);
    };
  };
  const change_case cases[] = {
      {"a menu rewritten in place", 0, false, false, rewrite_at(testing::menu_at(3) + 7)},
      {"a menu rewritten in place, time stamps standing still", 0, true, false, rewrite_at(testing::menu_at(3) + 7)},
      {"bytes appended past the image", 0, false, false,
       [](const scratch_dir& dir) {
         const int fd = ::open((dir / "kirwel.dat").c_str(), O_WRONLY | O_APPEND);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::write(fd, "appended", 8), 8);
         ::close(fd);
       }},
      {"a byte of the tail rewritten in place", 5000, false, false, rewrite_at(config_file_size + 1234)},
      {"the file replaced under its name by another's", 0, false, false,
       [](const scratch_dir& dir) {
         write_bytes(dir / "other", patterned_file(config_file_size, 42));
         std::filesystem::rename(dir / "other", dir / "kirwel.dat");
       }},
      // The file the link led to stays as it was: only the name changed.
      {"the link repointed to another file", 0, false, true,
       [](const scratch_dir& dir) {
         write_bytes(dir / "b.dat", patterned_file(config_file_size, 43));
         std::filesystem::create_symlink("b.dat", dir / "new-link");
         std::filesystem::rename(dir / "new-link", dir / "kirwel.dat");
       }},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    const bytes original = patterned_file(config_file_size + c.tail, 40);
    if (c.through_link) {
      write_bytes(dir / "a.dat", original);
      std::filesystem::create_symlink("a.dat", dir / "kirwel.dat");
    } else {
      write_bytes(dir / "kirwel.dat", original);
    }
    testing::held_call flush("fsync");
    std::vector<std::string> settings = flush.settings();
    if (c.still_times) settings.push_back("KSWITCH_SHIM_STILL_TIMES=1");
    testing::started_tool exchange(dir.path(), {"/fm=0", "/tm=1"},
                                   {.environment = testing::shim_environment(settings)});
    ASSERT_TRUE(flush.wait_until_held()) << c.what << ": the exchange never flushed its replacement";
    // A tick of the file system's clock after the load, so that the time
    // stamps move where they can.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c.change(dir);
    // Without the replacement, still being written: its name is the tool's.
    testing::dir_state changed = testing::snapshot(dir.path(), false);
    std::erase_if(changed, [](const auto& entry) { return entry.first.starts_with("."); });
    flush.release();
    const run_result r = exchange.wait();
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, cannot_write(0, 1)) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    const testing::dir_state after = testing::snapshot(dir.path(), false);
    EXPECT_TRUE(after == changed) << c.what << ": the other program's change was undone; the directory holds "
                                  << testing::names_in(after);
  }
}

// The steps of a save that leave no mark afterwards, as the tracer sees
// them: the replacement is made owner-only whatever the umask, flushed
// before the rename, and the directory is flushed after it, so that the
// new name survives a power cut.
TEST(SaveSteps, ReplacementIsMadeOwnerOnlyAndFlushedAndSoIsTheRename) {
  SKIP_UNLESS_TRACEABLE();
  scratch_dir dir;
  const bytes original = patterned_file(config_file_size, 41);
  write_bytes(dir / "kirwel.dat", original);
  const testing::traced_run t = testing::run_traced(dir.path(), {"/fm=0", "/tm=1"}, "openat,fsync,/^renameat");
  ASSERT_EQ(t.result.status, 0) << t.result.err;
  EXPECT_EQ(read_bytes(dir / "kirwel.dat"), swapped(original, 0, 1));
  std::string all;
  for (const auto& call : t.calls) all += call + "\n";
  // 'openat(3, ".kirwel.dat.AbC123", O_WRONLY|O_CREAT|..., 0600) = 5'
  struct made_file {
    std::string dir_fd, name, flags, mode, fd;
  };
  const auto parse_made = [](const std::string& call, made_file& out) {
    const std::string head = "openat(", name_at = ", \".kirwel.dat.";
    const std::size_t name = call.find(name_at);
    if (!call.starts_with(head) || name == std::string::npos) return false;
    const std::size_t name_end = call.find("\", ", name + name_at.size());
    const std::size_t flags_end = call.find(", ", name_end + 3);
    const std::size_t mode_end = call.find(") = ", flags_end);
    if (name_end == std::string::npos || flags_end == std::string::npos || mode_end == std::string::npos) return false;
    out = {call.substr(head.size(), name - head.size()), call.substr(name + 3, name_end - name - 3),
           call.substr(name_end + 3, flags_end - name_end - 3), call.substr(flags_end + 2, mode_end - flags_end - 2),
           call.substr(mode_end + 4)};
    return true;
  };
  std::size_t at = 0;
  made_file m;
  for (; at < t.calls.size(); ++at)
    if (parse_made(t.calls[at], m)) break;
  ASSERT_LT(at, t.calls.size()) << "no replacement made in\n" << all;
  const std::string &dir_fd = m.dir_fd, &temp = m.name, &flags = m.flags, &mode = m.mode, &temp_fd = m.fd;
  EXPECT_EQ(temp.size(), std::string(".kirwel.dat.kswitch-XXXXXX").size()) << t.calls[at];
  EXPECT_NE(flags.find("O_CREAT"), std::string::npos) << t.calls[at];
  EXPECT_NE(flags.find("O_EXCL"), std::string::npos) << t.calls[at];
  EXPECT_EQ(mode, "0600") << "the replacement was made with another mode than owner-only: " << t.calls[at];
  const auto find = [&](const std::string& call, std::size_t from) {
    for (std::size_t i = from; i < t.calls.size(); ++i)
      if (t.calls[i] == call) return i;
    return t.calls.size();
  };
  const std::size_t flushed = find("fsync(" + temp_fd + ") = 0", at);
  EXPECT_LT(flushed, t.calls.size()) << "the replacement was never flushed:\n" << all;
  std::size_t renamed = at;
  for (; renamed < t.calls.size(); ++renamed)
    if (t.calls[renamed].starts_with("renameat") &&
        t.calls[renamed].find("(" + dir_fd + ", \"" + temp + "\", " + dir_fd + ", \"kirwel.dat\"") !=
            std::string::npos &&
        t.calls[renamed].ends_with(" = 0"))
      break;
  ASSERT_LT(renamed, t.calls.size()) << "no rename of " << temp << " over kirwel.dat:\n" << all;
  EXPECT_LT(flushed, renamed) << "the replacement was flushed after the rename:\n" << all;
  EXPECT_LT(find("fsync(" + dir_fd + ") = 0", renamed), t.calls.size())
      << "the directory was not flushed after the rename:\n"
      << all;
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

// Root saves a board that belongs to someone else: the replacement gets
// the file's owner, group and mode, set-group-id bit included, so the board
// can still read it and nothing is given away.
TEST(SaveIdentity, RootKeepsTheOwnerTheGroupAndTheMode) {
  SKIP_UNLESS_ROOT();
  for (const mode_t mode : {mode_t(0640), mode_t(02660), mode_t(0604)}) {
    scratch_dir dir;
    const bytes original = patterned_file(config_file_size, 33);
    write_bytes(dir / "kirwel.dat", original);
    ASSERT_EQ(::chown((dir / "kirwel.dat").c_str(), 1001, 2000), 0);
    ASSERT_EQ(::chmod((dir / "kirwel.dat").c_str(), mode), 0);
    const run_result r = run_tool(dir.path(), {"/fm=0", "/tm=1"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_bytes(dir / "kirwel.dat"), swapped(original, 0, 1));
    const struct stat st = stat_of(dir / "kirwel.dat");
    EXPECT_EQ(st.st_uid, 1001u) << std::oct << mode;
    EXPECT_EQ(st.st_gid, 2000u) << std::oct << mode;
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
  }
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

// A board with a long, mostly empty tail: the holes stay holes, the data
// around them stays where it was, and the file keeps its length, also when
// it ends in a hole.
TEST(SaveIdentity, SparseTailStaysSparse) {
  constexpr off_t gib = off_t(1) << 30;
  struct sparse_case {
    const char* what;
    bool island, data_at_end;  // 4 KiB at half a GiB; 4 KiB ending at 1 GiB + 4 KiB
  };
  const sparse_case cases[] = {
      {"an island of data, then data at the end", true, true},
      {"an island of data, then a hole to the end", true, false},
      {"nothing but a hole past the image", false, false},
  };
  const bytes island = patterned_file(4096, 25), end = patterned_file(4096, 26), zeros(4096, 0);
  for (const auto& c : cases) {
    scratch_dir dir;
    const auto file = dir / "kirwel.dat";
    const bytes original = patterned_file(config_file_size, 24);
    write_bytes(file, original);
    {
      const int fd = ::open(file.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      if (c.island) {
        ASSERT_EQ(::pwrite(fd, island.data(), island.size(), gib / 2), ssize_t(island.size()));
      }
      if (c.data_at_end) {
        ASSERT_EQ(::pwrite(fd, end.data(), end.size(), gib), ssize_t(end.size()));
      } else {
        ASSERT_EQ(::ftruncate(fd, gib + off_t(end.size())), 0);
      }
      ::close(fd);
    }
    const struct stat before = stat_of(file);
    if (before.st_blocks * 512 > 1 << 20) GTEST_SKIP() << "this file system does not keep holes";

    const run_result r = run_tool(dir.path(), {"/fm=0", "/tm=1"});
    ASSERT_EQ(r.status, 0) << c.what << ": " << r.out;
    const struct stat after = stat_of(file);
    EXPECT_EQ(after.st_size, before.st_size) << c.what;
    EXPECT_LT(after.st_blocks * 512, 1 << 20) << c.what << ": the hole was filled in";
    const int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    bytes head(config_file_size), got_island(4096), got_end(4096);
    EXPECT_EQ(::pread(fd, head.data(), head.size(), 0), ssize_t(head.size())) << c.what;
    EXPECT_EQ(::pread(fd, got_island.data(), 4096, gib / 2), 4096) << c.what;
    EXPECT_EQ(::pread(fd, got_end.data(), 4096, gib), 4096) << c.what;
    ::close(fd);
    EXPECT_EQ(head, swapped(original, 0, 1)) << c.what;
    EXPECT_TRUE(got_island == (c.island ? island : zeros)) << c.what;
    EXPECT_TRUE(got_end == (c.data_at_end ? end : zeros)) << c.what;
  }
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

// Who may use the board after a save: the replacement keeps the old file's
// owner (as root), group, mode, user attributes, chattr flags of the owner's
// and access ACL, whatever
// the directory's default ACL gives a new file; a group that cannot be kept
// refuses the save instead of handing the group's rights to another; the
// temporary file is its owner's alone while it is written; and a sparse
// tail stays sparse.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support.hpp"
#include "tool.hpp"

namespace kswitch {
namespace {

using testing::bytes;
using testing::patterned_file;
using testing::read_bytes;
using testing::run_result;
using testing::run_tool;
using testing::scratch_dir;
using testing::swapped;
using testing::write_bytes;

// An ACL in the kernel's own format: version 2, then (tag, permissions, id)
// entries in tag order, every number little-endian.
enum tag : std::uint16_t { user_obj = 0x01, user = 0x02, group_obj = 0x04, mask = 0x10, other = 0x20 };
struct acl_entry {
  std::uint16_t tag, perms;
  std::uint32_t id = 0xFFFFFFFF;
};
bytes acl(const std::vector<acl_entry>& entries) {
  bytes out;
  const auto put = [&](std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
  };
  put(2, 4);
  for (const auto& e : entries) {
    put(e.tag, 2);
    put(e.perms, 2);
    put(e.id, 4);
  }
  return out;
}

// What the directory's default ACL gives a new file: nobody may read and
// write it, and so may the group and everyone else.
const bytes generous_default = acl({{user_obj, 7}, {user, 6, 65534}, {group_obj, 7}, {mask, 7}, {other, 7}});
// The board's own: one named user besides the owner, the group reading.
const bytes own_acl = acl({{user_obj, 6}, {user, 6, 1001}, {group_obj, 4}, {mask, 6}, {other, 0}});

// The attribute's value, or "none" when the file has none.
std::string xattr_of(const std::filesystem::path& file, const char* name) {
  unsigned char value[4096];
  const ssize_t n = ::getxattr(file.c_str(), name, value, sizeof value);
  if (n < 0) return errno == ENODATA ? "none" : std::string("error: ") + std::strerror(errno);
  return std::string(value, value + n);
}
std::string as_text(const bytes& b) { return std::string(b.begin(), b.end()); }

struct stat stat_of(const std::filesystem::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
  return st;
}
mode_t mode_of(const std::filesystem::path& file) { return stat_of(file).st_mode & 07777; }

bool temp_left(const scratch_dir& dir) {
  for (const auto& name : dir.names())
    if (name.rfind(".kirwel.dat.", 0) == 0) return true;
  return false;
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

TEST(SaveIdentity, ExtendedAttributesAndTheAccessAclAreCarried) {
  scratch_dir dir;
  const auto file = dir / "kirwel.dat";
  const bytes original = patterned_file(config_file_size, 23);
  write_bytes(file, original);
  ::chmod(file.c_str(), 0640);
  const std::string tag = "board 7, line 3";
  if (::setxattr(file.c_str(), "user.kirwel.tag", tag.data(), tag.size(), 0) != 0 ||
      ::setxattr(file.c_str(), "system.posix_acl_access", own_acl.data(), own_acl.size(), 0) != 0)
    GTEST_SKIP() << "no user attributes or ACLs here: " << std::strerror(errno);
  const mode_t mode = mode_of(file);

  const run_result r = run_tool(dir.path(), {"/fm=0", "/tm=1"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_bytes(file), swapped(original, 0, 1));
  EXPECT_EQ(xattr_of(file, "user.kirwel.tag"), tag);
  EXPECT_EQ(xattr_of(file, "system.posix_acl_access"), as_text(own_acl));
  EXPECT_EQ(mode_of(file), mode);
}

// The chattr flags that mean the same on the replacement (no dump, no
// access times, synchronous writes) are carried, and only the board's: a
// directory whose flags its new files take gives them none the board lacks.
// "trusted." attributes, which only the system's administrator may set, are
// not carried.
TEST(SaveIdentity, ChattrFlagsAreCarriedAndTrustedAttributesAreNot) {
  scratch_dir dir;
  const auto file = dir / "kirwel.dat";
  const bytes original = patterned_file(config_file_size, 24);
  write_bytes(file, original);
  constexpr int carried = FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL;
  const auto flags_of = [](const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = -1;
    if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = -1;
    if (fd >= 0) ::close(fd);
    return flags;
  };
  // Sets or clears the carried flags; false where the file system has none.
  const auto set_carried = [](const std::filesystem::path& path, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    const bool set = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                     (flags = on ? flags | carried : flags & ~carried, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (fd >= 0) ::close(fd);
    return set;
  };
  if (!set_carried(file, true)) GTEST_SKIP() << "no chattr flags here: " << std::strerror(errno);
  const bool trusted = ::setxattr(file.c_str(), "trusted.kirwel", "x", 1, 0) == 0;

  const run_result r = run_tool(dir.path(), {"/fm=0", "/tm=1"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_bytes(file), swapped(original, 0, 1));
  EXPECT_EQ(flags_of(file) & carried, carried) << "flags now: " << std::hex << flags_of(file);
  if (trusted) {
    EXPECT_EQ(::getxattr(file.c_str(), "trusted.kirwel", nullptr, 0), -1);
  }

  ASSERT_TRUE(set_carried(file, false));
  if (!set_carried(dir.path(), true)) GTEST_SKIP() << "no chattr flags on directories here";
  const run_result back = run_tool(dir.path(), {"/fm=0", "/tm=1"});
  set_carried(dir.path(), false);
  ASSERT_EQ(back.status, 0) << back.out;
  EXPECT_EQ(read_bytes(file), original);
  EXPECT_EQ(flags_of(file) & carried, 0) << "flags now: " << std::hex << flags_of(file);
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

// A directory whose default ACL opens new files to nobody: the replacement
// carries the old file's access ACL, or none, never the directory's.
TEST(SaveIdentity, DirectoryDefaultAclNeverReachesTheReplacement) {
  struct acl_case {
    const char* what;
    bool own;  // the board has an access ACL of its own
    mode_t mode;
  };
  const acl_case cases[] = {
      {"a board with no ACL", false, 0640},
      {"a board with an ACL of its own", true, 0660},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    const auto file = dir / "kirwel.dat";
    const bytes original = patterned_file(config_file_size, 41);
    write_bytes(file, original);
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    if (::setxattr(dir.path().c_str(), "system.posix_acl_default", generous_default.data(), generous_default.size(),
                   0) != 0 ||
        (c.own && ::setxattr(file.c_str(), "system.posix_acl_access", own_acl.data(), own_acl.size(), 0) != 0))
      GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
    const std::string before = xattr_of(file, "system.posix_acl_access");
    const mode_t mode = mode_of(file);

    const run_result r = testing::run_tool(dir.path(), {"/fm=0", "/tm=1"});
    ASSERT_EQ(r.status, 0) << c.what << ": " << r.out.substr(0, 200);
    EXPECT_EQ(read_bytes(file), swapped(original, 0, 1)) << c.what;
    EXPECT_EQ(xattr_of(file, "system.posix_acl_access"), c.own ? as_text(own_acl) : "none") << c.what;
    EXPECT_EQ(xattr_of(file, "system.posix_acl_access"), before) << c.what;
    EXPECT_EQ(mode_of(file), mode) << c.what;
  }
}

// While it is written (held back by strace for a second right after its
// contents, before the board's owner and bits are carried over), the
// temporary file in such a directory is for its owner only: mode 0600 and,
// if it has inherited entries, a mask that makes none of them effective.
TEST(SaveIdentity, TemporaryFileIsTheOwnersAloneWhileWritten) {
#ifdef KSWITCH_LAUNCHER
  GTEST_SKIP() << "traces the native tool only: under an emulator the moment cannot be held";
#endif
  if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace here";
  scratch_dir dir;
  const auto file = dir / "kirwel.dat";
  write_bytes(file, patterned_file(config_file_size, 42));
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  if (::setxattr(dir.path().c_str(), "system.posix_acl_default", generous_default.data(), generous_default.size(), 0) !=
      0)
    GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
  testing::started_tool run(dir.path(), {"/fm=0", "/tm=1"},
                            {.environment = {"ASAN_OPTIONS=detect_leaks=0"},
                             .prefix = {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fchown", "-e",
                                        "inject=fchown:delay_enter=1000000:when=1"}});
  std::string temp;
  for (int i = 0; i < 200 && temp.empty(); ++i) {
    for (const auto& name : dir.names())
      if (name.rfind(".kirwel.dat.kswitch-", 0) == 0) temp = name;
    if (temp.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(temp.empty()) << "the exchange made no temporary file";
  const mode_t mode = mode_of(dir / temp);
  const std::string inherited = xattr_of(dir / temp, "system.posix_acl_access");
  EXPECT_EQ(run.wait().status, 0);
  EXPECT_EQ(mode, 0600u);
  // Entries of 8 bytes after the 4-byte version: the mask's and the
  // others' permissions must be empty.
  for (std::size_t at = 4; inherited != "none" && at + 8 <= inherited.size(); at += 8) {
    const unsigned entry_tag = std::uint8_t(inherited[at]) | std::uint8_t(inherited[at + 1]) << 8;
    const unsigned perms = std::uint8_t(inherited[at + 2]);
    if (entry_tag == mask || entry_tag == other) {
      EXPECT_EQ(perms, 0u) << "entry tag " << entry_tag;
    }
  }
}

// The saving user cannot give the replacement the board's group: the save
// is refused, rather than the group's rights going to the user's own group
// or to the directory's. A member of the group keeps it, set-group-id
// directory or not.
TEST(SaveIdentity, GroupThatCannotBeKeptRefusesTheSave) {
  SKIP_UNLESS_ROOT();
  struct group_case {
    const char* what;
    mode_t dir_mode;
    std::vector<gid_t> groups;  // the saving user's, besides its own 1002
    bool saved;
  };
  const group_case cases[] = {
      {"not a member of the board's group", 0775, {}, false},
      {"set-group-id directory of another group, not a member", 02775, {3000}, false},
      {"set-group-id directory of another group, a member", 02775, {2000, 3000}, true},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    const auto file = dir / "kirwel.dat";
    const bytes original = patterned_file(config_file_size, 43);
    write_bytes(file, original);
    ASSERT_EQ(::chown(file.c_str(), 1002, 2000), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0660), 0);
    ASSERT_EQ(::chown(dir.path().c_str(), 1002, 3000), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), c.dir_mode), 0);
    const run_result r =
        testing::run_tool(dir.path(), {"/fm=0", "/tm=1"}, {.user = testing::run_as{1002, 1002, c.groups}});
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, 2000u) << c.what;
    EXPECT_EQ(st.st_mode & 07777, 0660u) << c.what;
    EXPECT_FALSE(temp_left(dir)) << c.what;
    if (c.saved) {
      EXPECT_EQ(r.status, 0) << c.what;
      EXPECT_EQ(read_bytes(file), swapped(original, 0, 1)) << c.what;
    } else {
      EXPECT_EQ(r.status, 1) << c.what;
      EXPECT_TRUE(r.out == testing::cannot_write(0, 1)) << c.what << ": " << r.out.substr(0, 120);
      EXPECT_EQ(read_bytes(file), original) << c.what;
    }
  }
}

}  // namespace
}  // namespace kswitch

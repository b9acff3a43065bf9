// The built kswitch's save under faults that need no tracer: a file-size
// limit, an unprivileged user, an attribute that cannot be set, an
// open-descriptor limit. Each row runs the real binary in a fresh directory
// and compares what it prints, its status and what the directory holds
// afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "shim_control.hpp"
#include "tool.hpp"

namespace kswitch {
namespace {

using testing::bytes;
using testing::cannot_write;
using testing::exchanged_output;
using testing::patterned_file;
using testing::read_bytes;
using testing::run_options;
using testing::run_result;
using testing::run_tool;
using testing::running_as_root;
using testing::scratch_dir;
using testing::swapped;
using testing::write_bytes;

// The caller's disposition of SIGXFSZ, which the tool inherits, for as long
// as this lives.
class sigxfsz_as {
 public:
  explicit sigxfsz_as(bool ignored) { previous_ = std::signal(SIGXFSZ, ignored ? SIG_IGN : SIG_DFL); }
  ~sigxfsz_as() { std::signal(SIGXFSZ, previous_); }
  sigxfsz_as(const sigxfsz_as&) = delete;
  sigxfsz_as& operator=(const sigxfsz_as&) = delete;

 private:
  void (*previous_)(int);
};

// A file or directory marked with chattr flags for as long as this lives
// (root only); marked() is false where the file system has no such flags.
class flagged {
 public:
  flagged(const std::filesystem::path& path, int flag) {
    if (flag == 0) return;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int marked = 0;
    if (fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags_) == 0) {
      marked = flags_ | flag;
      marked_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &marked) == 0;
    }
  }
  ~flagged() {
    if (marked_) ::ioctl(fd_, FS_IOC_SETFLAGS, &flags_);
    if (fd_ >= 0) ::close(fd_);
  }
  flagged(const flagged&) = delete;
  flagged& operator=(const flagged&) = delete;
  bool marked() const { return marked_; }

 private:
  int fd_ = -1;
  int flags_ = 0;
  bool marked_ = false;
};

// A failed save ends the same however it fails, and says why: an exchange
// prints its three lines, an apply nothing on standard output, both status
// 1 and then the reason on standard error; the directory's entries are as
// they were, the old file down to its inode and times, no temporary file
// beside it, only the lock file of the turn where the run got that far.
TEST(SaveUnderFaults, FailedSaveLeavesTheBoardAndItsDirectoryAsTheyWere) {
  struct failure_case {
    std::string what;
    std::uint64_t file_size_limit;  // bytes
    bool caller_ignores_sigxfsz;
    bool as_nobody;
    unsigned dir_owner, file_owner;   // only as root
    std::string why;                  // the reason's line, after "kswitch: "
    bool takes_turn;                  // the lock file of the turn stays
    int file_flag = 0, dir_flag = 0;  // chattr flags, as root
  };
  using testing::said;
  std::vector<failure_case> cases;
  // A limit of 0 fails the first write, 8 KiB the second, 40 KiB one in the
  // middle of the libraries, 84 KiB halfway through the last block (a short
  // write, then EFBIG); the tool fails the same whether its caller leaves
  // SIGXFSZ at its default or ignores it.
  // A limit of 0 stops the turn already, at the line of the lock file that
  // this system's exchanges write.
  for (const bool ignored : {false, true})
    for (const std::size_t kib : {0, 8, 40, 84})
      cases.push_back({"file-size limit " + std::to_string(kib) + " KiB, SIGXFSZ " + (ignored ? "ignored" : "default"),
                       kib * 1024, ignored, false, 0, 0,
                       said(messages::not_saved_step, "kirwel.dat",
                            kib == 0 ? messages::step_turn : messages::step_write, std::strerror(EFBIG)),
                       true});
  if (running_as_root()) {
    cases.push_back({"nobody, in a directory it may not write", testing::no_limit, false, true, 0, testing::nobody_id,
                     said(messages::not_saved_directory_closed, "kirwel.dat", std::strerror(EACCES)), false});
    cases.push_back({"nobody, on a file it may not write in a directory it may", testing::no_limit, false, true,
                     testing::nobody_id, 0, said(messages::not_saved_rights, "kirwel.dat"), false});
    cases.push_back({"an immutable file", testing::no_limit, false, false, 0, 0,
                     said(messages::not_saved_immutable, "kirwel.dat"), false, FS_IMMUTABLE_FL});
    cases.push_back({"an append-only directory", testing::no_limit, false, false, 0, 0,
                     said(messages::not_saved_directory_marked, "kirwel.dat"), false, 0, FS_APPEND_FL});
  }
  const bytes original = patterned_file(config_file_size, 21);
  // The same refusals for an apply, which speaks as a JSON run does.
  scratch_dir documents;
  const std::string document = R"({"format": "kirwel.dat", "format_version": 2, "general": {"sysop": "Not Saved"}})";
  write_bytes(documents / "doc.json", bytes(document.begin(), document.end()));
  for (const auto& c : cases)
    for (const bool applies : {false, true}) {
      const std::string what = c.what + (applies ? ", --apply" : ", an exchange");
      scratch_dir dir;
      write_bytes(dir / "kirwel.dat", original);
      if (running_as_root()) {
        ASSERT_EQ(::chown(dir.path().c_str(), c.dir_owner, c.dir_owner ? testing::nobody_id : 0), 0) << what;
        ASSERT_EQ(::chown((dir / "kirwel.dat").c_str(), c.file_owner, c.file_owner ? testing::nobody_id : 0), 0)
            << what;
      }
      ::chmod(dir.path().c_str(), 0755);
      ::chmod((dir / "kirwel.dat").c_str(), 0644);
      const flagged file_mark(dir / "kirwel.dat", c.file_flag), dir_mark(dir.path(), c.dir_flag);
      if ((c.file_flag != 0 && !file_mark.marked()) || (c.dir_flag != 0 && !dir_mark.marked())) {
        std::printf("%s: not run, no file flags here\n", what.c_str());
        continue;
      }
      const testing::dir_state before = testing::snapshot(dir.path(), false);
      run_options options;
      // The limit counts for the files the tool writes, not for its output,
      // which goes to a pipe.
      options.file_size_limit = c.file_size_limit;
      if (c.as_nobody) options.user = testing::nobody();
      const sigxfsz_as disposition(c.caller_ignores_sigxfsz);
      const std::vector<std::string> args = applies
                                                ? std::vector<std::string>{"--apply", (documents / "doc.json").string()}
                                                : std::vector<std::string>{"/fm=0", "/tm=1"};
      const run_result r = run_tool(dir.path(), args, options);
      EXPECT_FALSE(r.signaled) << what << ": ended by signal " << r.status - 128;
      EXPECT_EQ(r.status, 1) << what;
      EXPECT_EQ(r.out, applies ? "" : cannot_write(0, 1)) << what;
      EXPECT_EQ(r.err, (applies ? testing::as_json_messages(testing::not_written_line) : "") + messages::prefix + c.why)
          << what;
      const testing::dir_state after = testing::snapshot(dir.path(), false);
      EXPECT_TRUE(c.takes_turn ? testing::as_before_but_the_turn_file(before, after) : after == before)
          << what << ": the directory now holds " << testing::names_in(after);
    }
}

// The controls of the rows above: where there is room and right, it saves.
TEST(SaveUnderFaults, SaveSucceedsWithRoomUnderTheLimitAndForAnOwner) {
  const bytes original = patterned_file(config_file_size, 22);
  struct success_case {
    std::string what;
    run_options options;
    bool caller_ignores_sigxfsz = false;
  };
  std::vector<success_case> cases;
  for (const bool ignored : {false, true}) {
    run_options limited;
    limited.file_size_limit = 100 * 1024;
    cases.push_back(
        {std::string("file-size limit 100 KiB, SIGXFSZ ") + (ignored ? "ignored" : "default"), limited, ignored});
  }
  if (running_as_root()) {
    run_options as_nobody;
    as_nobody.user = testing::nobody();
    cases.push_back({"nobody, in a directory and on a file of its own", as_nobody});
  }
  for (const auto& c : cases) {
    scratch_dir dir;
    write_bytes(dir / "kirwel.dat", original);
    if (running_as_root() && c.options.user) {
      ASSERT_EQ(::chown(dir.path().c_str(), testing::nobody_id, testing::nobody_id), 0) << c.what;
      ASSERT_EQ(::chown((dir / "kirwel.dat").c_str(), testing::nobody_id, testing::nobody_id), 0) << c.what;
    }
    const sigxfsz_as disposition(c.caller_ignores_sigxfsz);
    const run_result r = run_tool(dir.path(), {"/fm=0", "/tm=1"}, c.options);
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.out, exchanged_output(swapped(original, 0, 1), 0, 1)) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(read_bytes(dir / "kirwel.dat"), swapped(original, 0, 1)) << c.what;
    EXPECT_EQ(dir.names(), testing::names_after_exchange()) << c.what;
    if (c.options.user) {
      struct stat st {};
      ::stat((dir / "kirwel.dat").c_str(), &st);
      EXPECT_EQ(st.st_uid, testing::nobody_id) << c.what;
    }
  }
}

// An attribute of the board that the replacement cannot be given (the
// file system refuses it with EPERM) would be lost with the old file: the
// save is refused, and the board keeps it.
TEST(SaveUnderFaults, AttributeThatCannotBeSetRefusesTheSave) {
  SKIP_UNLESS_SHIM_LOADS();
  scratch_dir dir;
  const auto file = dir / "kirwel.dat";
  const bytes original = patterned_file(config_file_size, 34);
  write_bytes(file, original);
  const std::string tag = "board 7, line 3";
  if (::setxattr(file.c_str(), "user.kirwel.tag", tag.data(), tag.size(), 0) != 0)
    GTEST_SKIP() << "no user attributes here";
  const testing::dir_state before = testing::snapshot(dir.path(), false);
  const run_result r = run_tool(dir.path(), {"/fm=0", "/tm=1"},
                                {.environment = testing::shim_environment({"KSWITCH_SHIM_FAIL_FSETXATTR=1"})});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, cannot_write(0, 1));
  EXPECT_EQ(r.err, testing::error_line(messages::not_saved_step, "kirwel.dat", messages::step_carry_identity,
                                       std::strerror(EPERM)));
  const testing::dir_state after = testing::snapshot(dir.path(), false);
  EXPECT_TRUE(testing::as_before_but_the_turn_file(before, after))
      << "the directory now holds " << testing::names_in(after);
  char value[64];
  EXPECT_EQ(::getxattr(file.c_str(), "user.kirwel.tag", value, sizeof value), ssize_t(tag.size()));
}

// Descriptor limits from 4 (one free once the loader is done) up: each run
// finds no board it can open, or fails its save, or saves, each in full and
// nothing in between; the sweep must meet a failed save and a save, or it
// missed the save.
TEST(SaveUnderFaults, DescriptorLimitEndsInNoBoardAFailedSaveOrASave) {
  if (testing::emulated()) GTEST_SKIP() << "the limit would be the emulator's, not the tool's";
  const bytes original = patterned_file(config_file_size, 23);
  const bytes exchanged = swapped(original, 0, 1);
  bool met_failed = false, met_saved = false;
  for (const std::uint64_t limit : {4, 5, 6, 7, 8}) {
    const std::string what = "open-descriptor limit " + std::to_string(limit);
    scratch_dir dir;
    write_bytes(dir / "kirwel.dat", original);
    // With the directory's own entry where nothing may change, without it
    // where a save made and removed its temporary file.
    const testing::dir_state before = testing::snapshot(dir.path());
    const testing::dir_state entries_before = testing::snapshot(dir.path(), false);
    const run_options options{.open_files_limit = limit};
    SKIP_UNLESS_HONOURED(options);
    const run_result r = run_tool(dir.path(), {"/fm=0", "/tm=1"}, options);
    if (r.out == testing::cannot_find) {
      EXPECT_EQ(r.status, 0) << what << ", no board";
      EXPECT_EQ(r.err, "") << what;
      EXPECT_TRUE(testing::snapshot(dir.path()) == before) << what << ", no board: the directory changed";
    } else if (r.out == cannot_write(0, 1)) {
      met_failed = true;
      EXPECT_EQ(r.status, 1) << what << ", failed save";
      // Out of descriptors at the turn's files or at the replacement,
      // which says so; the lock file of the turn stays where it was made.
      bool said_why = false;
      for (const char* step : {messages::step_turn, messages::step_create})
        said_why = said_why ||
                   r.err == testing::error_line(messages::not_saved_step, "kirwel.dat", step, std::strerror(EMFILE));
      EXPECT_TRUE(said_why) << what << ", failed save: " << r.err;
      const testing::dir_state after = testing::snapshot(dir.path(), false);
      EXPECT_TRUE(after == entries_before || testing::as_before_but_the_turn_file(entries_before, after))
          << what << ", failed save: the directory now holds " << testing::names_in(after);
    } else {
      met_saved = true;
      EXPECT_EQ(r.status, 0) << what << ", save";
      EXPECT_EQ(r.err, "") << what;
      EXPECT_EQ(r.out, exchanged_output(exchanged, 0, 1)) << what << ", save";
      EXPECT_TRUE(read_bytes(dir / "kirwel.dat") == exchanged) << what << ": not saved";
      EXPECT_EQ(dir.names(), testing::names_after_exchange()) << what;
    }
  }
  EXPECT_TRUE(met_failed) << "no limit made the save fail";
  EXPECT_TRUE(met_saved) << "no limit let the save through";
}

}  // namespace
}  // namespace kswitch

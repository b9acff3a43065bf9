// The built kswitch's save under faults that need no tracer: a file-size
// limit, an unprivileged user, standard output that cannot be written, an
// address-space limit, an open-descriptor limit. Each row runs the real binary in a fresh directory
// and compares what it prints, its status and what the directory holds
// afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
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

// A failed save ends the same however it fails: the three lines, status 1,
// nothing on standard error, and the directory's entries as they were, the
// old file down to its inode and times, no temporary file beside it.
TEST(SaveUnderFaults, FailedSaveLeavesTheBoardAndItsDirectoryAsTheyWere) {
  struct failure_case {
    std::string what;
    std::uint64_t file_size_limit;  // bytes
    bool caller_ignores_sigxfsz;
    bool as_nobody;
    unsigned dir_owner, file_owner;  // only as root
  };
  std::vector<failure_case> cases;
  // A limit of 0 fails the first write, 8 KiB the second, 40 KiB one in the
  // middle of the libraries, 84 KiB halfway through the last block (a short
  // write, then EFBIG); the tool fails the same whether its caller leaves
  // SIGXFSZ at its default or ignores it.
  for (const bool ignored : {false, true})
    for (const std::size_t kib : {0, 8, 40, 84})
      cases.push_back({"file-size limit " + std::to_string(kib) + " KiB, SIGXFSZ " + (ignored ? "ignored" : "default"),
                       kib * 1024, ignored, false, 0, 0});
  if (running_as_root()) {
    cases.push_back({"nobody, in a directory it may not write", testing::no_limit, false, true, 0, testing::nobody_id});
    cases.push_back({"nobody, on a file it may not write in a directory it may", testing::no_limit, false, true,
                     testing::nobody_id, 0});
  }
  const bytes original = patterned_file(config_file_size, 21);
  for (const auto& c : cases) {
    scratch_dir dir;
    write_bytes(dir / "kirwel.dat", original);
    if (running_as_root()) {
      ASSERT_EQ(::chown(dir.path().c_str(), c.dir_owner, c.dir_owner ? testing::nobody_id : 0), 0) << c.what;
      ASSERT_EQ(::chown((dir / "kirwel.dat").c_str(), c.file_owner, c.file_owner ? testing::nobody_id : 0), 0)
          << c.what;
    }
    ::chmod(dir.path().c_str(), 0755);
    ::chmod((dir / "kirwel.dat").c_str(), 0644);
    const testing::dir_state before = testing::snapshot(dir.path(), false);
    run_options options;
    // The limit counts for the files the tool writes, not for its output,
    // which goes to a pipe.
    options.file_size_limit = c.file_size_limit;
    if (c.as_nobody) options.user = testing::nobody();
    const sigxfsz_as disposition(c.caller_ignores_sigxfsz);
    const run_result r = run_tool(dir.path(), {"/fm=0", "/tm=1"}, options);
    EXPECT_FALSE(r.signaled) << c.what << ": ended by signal " << r.status - 128;
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, cannot_write(0, 1)) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    const testing::dir_state after = testing::snapshot(dir.path(), false);
    EXPECT_TRUE(after == before) << c.what << ": the directory now holds " << testing::names_in(after);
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
    EXPECT_TRUE(testing::only_these_in(dir, {"kirwel.dat"})) << c.what;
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
  EXPECT_EQ(r.err, "");
  const testing::dir_state after = testing::snapshot(dir.path(), false);
  EXPECT_TRUE(after == before) << "the directory now holds " << testing::names_in(after);
  char value[64];
  EXPECT_EQ(::getxattr(file.c_str(), "user.kirwel.tag", value, sizeof value), ssize_t(tag.size()));
}

// Whatever happens to standard output, the board fares exactly as it would
// on a terminal: a report and --version leave it, an exchange saves it, a
// save that fails leaves it. Output that is full or closed ends the run
// with status 2 (a failed save's 1 still wins) and one line on standard
// error saying why. A closed pipe ends a run that saved or changed nothing
// silently by SIGPIPE, an exchange only once it has saved; a failed save
// still ends with status 1 and says why.
TEST(SaveOutput, TheFilesFateDoesNotDependOnStandardOutput) {
  enum class run { report, version, exchange, failed_save };
  struct output_case {
    const char* what;
    run kind;
    testing::output_to out;
    bool stdin_closed;
    int status;
    std::string err;  // all of standard error
  };
  using testing::output_lost;
  using testing::output_to;
  const std::string no_space = output_lost("No space left on device");
  const std::string bad_descriptor = output_lost("Bad file descriptor");
  const int by_sigpipe = 128 + SIGPIPE;
  const output_case cases[] = {
      {"report into /dev/full", run::report, output_to::file, false, 2, no_space},
      {"report, output closed", run::report, output_to::closed, false, 2, bad_descriptor},
      {"report into a closed pipe", run::report, output_to::pipe_closed_early, false, by_sigpipe, ""},
      {"--version into /dev/full", run::version, output_to::file, false, 2, no_space},
      {"exchange into /dev/full", run::exchange, output_to::file, false, 2, no_space},
      // The temporary file may get descriptor 1.
      {"exchange, output closed", run::exchange, output_to::closed, false, 2, bad_descriptor},
      // The next files opened would take descriptors 0 and 1: the board's
      // file must not become "standard output".
      {"exchange, input and output closed", run::exchange, output_to::closed, true, 2, bad_descriptor},
      {"exchange into a closed pipe", run::exchange, output_to::pipe_closed_early, false, by_sigpipe, ""},
      {"failed save into /dev/full", run::failed_save, output_to::file, false, 1, no_space},
      {"failed save, output closed", run::failed_save, output_to::closed, false, 1, bad_descriptor},
      {"failed save into a closed pipe", run::failed_save, output_to::pipe_closed_early, false, 1,
       output_lost("Broken pipe")},
  };
  const bytes original = patterned_file(config_file_size + 5000, 28);
  for (const auto& c : cases) {
    scratch_dir dir;
    write_bytes(dir / "kirwel.dat", original);
    const testing::dir_state before = testing::snapshot(dir.path(), false);
    run_options options{.out = c.out, .stdin_closed = c.stdin_closed};
    if (c.out == output_to::file) options.out_file = "/dev/full";
    // The limit stops the temporary file, not the output: /dev/full is no
    // regular file.
    if (c.kind == run::failed_save) options.file_size_limit = 40 * 1024;
    const std::vector<std::string> args = c.kind == run::report    ? std::vector<std::string>{}
                                          : c.kind == run::version ? std::vector<std::string>{"--version"}
                                                                   : std::vector<std::string>{"/fm=0", "/tm=1"};
    const run_result r = run_tool(dir.path(), args, options);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.signaled, c.status == by_sigpipe) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    if (c.kind == run::exchange) {
      EXPECT_TRUE(read_bytes(dir / "kirwel.dat") == swapped(original, 0, 1)) << c.what << ": not saved";
      EXPECT_TRUE(testing::only_these_in(dir, {"kirwel.dat"})) << c.what;
    } else {
      const testing::dir_state after = testing::snapshot(dir.path(), false);
      EXPECT_TRUE(after == before) << c.what << ": the directory now holds " << testing::names_in(after);
    }
  }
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
    EXPECT_EQ(r.err, "") << what;
    if (r.out == testing::cannot_find) {
      EXPECT_EQ(r.status, 0) << what << ", no board";
      EXPECT_TRUE(testing::snapshot(dir.path()) == before) << what << ", no board: the directory changed";
    } else if (r.out == cannot_write(0, 1)) {
      met_failed = true;
      EXPECT_EQ(r.status, 1) << what << ", failed save";
      const testing::dir_state after = testing::snapshot(dir.path(), false);
      EXPECT_TRUE(after == entries_before)
          << what << ", failed save: the directory now holds " << testing::names_in(after);
    } else {
      met_saved = true;
      EXPECT_EQ(r.status, 0) << what << ", save";
      EXPECT_EQ(r.out, exchanged_output(exchanged, 0, 1)) << what << ", save";
      EXPECT_TRUE(read_bytes(dir / "kirwel.dat") == exchanged) << what << ": not saved";
      EXPECT_TRUE(testing::only_these_in(dir, {"kirwel.dat"})) << what;
    }
  }
  EXPECT_TRUE(met_failed) << "no limit made the save fail";
  EXPECT_TRUE(met_saved) << "no limit let the save through";
}

// Under every address-space limit the tool does all it was asked, or refuses
// the exchange before touching the file (status 1), or cannot start at all:
// never a save followed by a failure status, never an abort or a message of
// the C++ runtime; for an exchange and for a report. The limits sweep from
// where no process can start to well past where everything fits.
TEST(SaveMemory, AddressSpaceSweepNeverFailsAfterTheSave) {
  if (KSWITCH_SANITIZED) GTEST_SKIP() << "a sanitized tool reserves far more address space than any limit swept";
  if (testing::emulated()) GTEST_SKIP() << "the limit would be the emulator's, not the tool's";
  constexpr std::uint64_t kib = 1024, mib = 1024 * kib, step = 128 * kib, lowest = 256 * kib;
  // The smallest limit at which the program starts at all: where it can
  // show its usage text. Above it, every run starts.
  scratch_dir empty;
  std::uint64_t first_start = lowest;
  while (first_start < 256 * mib && run_tool(empty.path(), {"/help"}, {.address_space_limit = first_start}).status != 0)
    first_start += step;
  ASSERT_LT(first_start, 256 * mib) << "the tool starts under no address-space limit up to 256 MiB";

  const bytes original = patterned_file(config_file_size, 30);
  const bytes exchanged = swapped(original, 0, 1);
  struct sweep_run {
    const char* what;
    std::vector<std::string> args;
    const bytes& file;  // as it must be after a run that did all it was asked
    std::string out;
  };
  const sweep_run runs[] = {
      {"exchange", {"/fm=0", "/tm=1"}, exchanged, exchanged_output(exchanged, 0, 1)},
      {"report", {}, original, testing::banner + testing::report_of(original)},
  };
  for (const auto& run : runs) {
    int not_started = 0, refused = 0, done = 0;
    const std::uint64_t top = std::max(16 * mib, first_start + 48 * mib);
    for (std::uint64_t limit = lowest; limit <= top; limit += step) {
      scratch_dir dir;
      write_bytes(dir / "kirwel.dat", original);
      const run_result r = run_tool(dir.path(), run.args, {.address_space_limit = limit});
      const bytes now = read_bytes(dir / "kirwel.dat");
      const std::string at = std::string(run.what) + " at " + std::to_string(limit / kib) + " KiB: status " +
                             std::to_string(r.status) + ", standard error \"" + r.err.substr(0, 200) + "\"";
      if (r.status == 0) {
        ++done;
        EXPECT_TRUE(r.out == run.out) << at << ", output of " << r.out.size() << " bytes";
        EXPECT_EQ(r.err, "") << at;
        EXPECT_TRUE(now == run.file) << at;
      } else if (r.status == 1 && !run.args.empty()) {
        ++refused;
        EXPECT_EQ(r.out, cannot_write(0, 1)) << at;
        EXPECT_EQ(r.err, "") << at;
        EXPECT_TRUE(now == original) << at << ": refused after the file was saved";
      } else {
        // Not started: the kernel or the loader gave up before the tool ran.
        ++not_started;
        EXPECT_LT(limit, first_start) << at << ": the tool failed where it starts";
        EXPECT_EQ(r.out, "") << at;
        EXPECT_TRUE(now == original) << at << ": the file changed";
        std::string err = r.err;
        for (char& ch : err) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        for (const char* word : {"terminate", "bad_alloc", "abort", "exception"})
          EXPECT_EQ(err.find(word), std::string::npos) << at;
      }
      EXPECT_TRUE(testing::only_these_in(dir, {"kirwel.dat"})) << at;
    }
    EXPECT_GT(done, 0) << run.what << ": no limit in the sweep let the run through";
    std::printf("%s: address-space sweep from %llu KiB: %d not started, %d refused, %d done\n", run.what,
                static_cast<unsigned long long>(lowest / kib), not_started, refused, done);
  }
}

}  // namespace
}  // namespace kswitch

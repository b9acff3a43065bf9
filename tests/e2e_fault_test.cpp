// The built kswitch under faults that need no tracer: a file-size limit, an
// unprivileged user, names that are no usable board, a closed standard
// output. Each row runs the real binary in a fresh directory and compares
// what it prints, its status and everything the directory holds afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "process.hpp"
#include "support.hpp"

namespace kswitch {
namespace {

using testing::banner;
using testing::bytes;
using testing::cannot_find;
using testing::patterned_file;
using testing::process_options;
using testing::process_result;
using testing::read_bytes;
using testing::scratch_dir;
using testing::write_bytes;

const std::string cannot_write = banner + "Switching 1 with 0\nCannot write kirwel.dat\n";
constexpr uid_t nobody_uid = 65534;
constexpr gid_t nogroup_gid = 65534;

bool running_as_root() { return ::geteuid() == 0; }

process_result run_kswitch(const std::filesystem::path& dir, const std::vector<std::string>& args,
                           const process_options& options = {}) {
  return testing::run_process(KSWITCH_BINARY, dir.string(), args, options);
}

// Everything in a directory as a run may change it: per entry its kind,
// mode, owner, size, inode, times and, for a regular file, its bytes; and
// the directory's own times. A run that must change nothing leaves all of it.
struct entry_state {
  mode_t mode;
  uid_t uid;
  gid_t gid;
  off_t size;
  ino_t inode;
  timespec mtime, ctime;
  bytes data;
  bool operator==(const entry_state& o) const {
    return mode == o.mode && uid == o.uid && gid == o.gid && size == o.size && inode == o.inode &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec && data == o.data;
  }
};

using dir_state = std::map<std::string, entry_state>;

entry_state state_of(const std::filesystem::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  entry_state e{st.st_mode, st.st_uid, st.st_gid, st.st_size, st.st_ino, st.st_mtim, st.st_ctim, {}};
  if (S_ISREG(st.st_mode) && ::access(p.c_str(), R_OK) == 0) e.data = read_bytes(p);
  return e;
}

// With the directory's own entry, keyed ".", unless only its entries count:
// a save that made and removed its temporary file changes the directory's
// times and nothing else.
dir_state snapshot(const std::filesystem::path& dir, bool with_directory = true) {
  dir_state s;
  if (with_directory) s["."] = state_of(dir);
  for (const auto& e : std::filesystem::directory_iterator(dir)) s[e.path().filename().string()] = state_of(e.path());
  return s;
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& [name, state] : snapshot(dir, false)) names.push_back(name);
  return names;
}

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
TEST(RunUnderFaults, FailedSaveLeavesTheBoardAndItsDirectoryAsTheyWere) {
  struct failure_case {
    std::string what;
    rlim_t file_size_limit;  // bytes
    bool caller_ignores_sigxfsz;
    bool as_nobody;
    uid_t dir_owner, file_owner;  // only as root
  };
  std::vector<failure_case> cases;
  // A limit of 0 fails the first write, 8 KiB the second, 40 KiB one in the
  // middle of the libraries, 84 KiB halfway through the last block (a short
  // write, then EFBIG); the tool fails the same whether its caller leaves
  // SIGXFSZ at its default or ignores it.
  for (const bool ignored : {false, true})
    for (const std::size_t kib : {0, 8, 40, 84})
      cases.push_back({"file-size limit " + std::to_string(kib) + " KiB, SIGXFSZ " + (ignored ? "ignored" : "default"),
                       rlim_t(kib * 1024), ignored, false, 0, 0});
  if (running_as_root()) {
    cases.push_back({"nobody, in a directory it may not write", RLIM_INFINITY, false, true, 0, nobody_uid});
    cases.push_back(
        {"nobody, on a file it may not write in a directory it may", RLIM_INFINITY, false, true, nobody_uid, 0});
  }
  const bytes original = patterned_file(config_file_size, 21);
  for (const auto& c : cases) {
    scratch_dir dir;
    write_bytes(dir / "kirwel.dat", original);
    if (running_as_root()) {
      ASSERT_EQ(::chown(dir.path().c_str(), c.dir_owner, c.dir_owner ? nogroup_gid : 0), 0) << c.what;
      ASSERT_EQ(::chown((dir / "kirwel.dat").c_str(), c.file_owner, c.file_owner ? nogroup_gid : 0), 0) << c.what;
    }
    ::chmod(dir.path().c_str(), 0755);
    ::chmod((dir / "kirwel.dat").c_str(), 0644);
    const dir_state before = snapshot(dir.path(), false);
    process_options options;
    // The limit counts for the files the tool writes, not for its output,
    // which goes to a pipe.
    options.file_size_limit = c.file_size_limit;
    if (c.as_nobody) options.user = testing::nobody();
    const sigxfsz_as disposition(c.caller_ignores_sigxfsz);
    const process_result r = run_kswitch(dir.path(), {"/fm=0", "/tm=1"}, options);
    EXPECT_FALSE(r.signaled) << c.what << ": ended by signal " << r.status - 128;
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, cannot_write) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_TRUE(snapshot(dir.path(), false) == before) << c.what << ": the directory now holds "
                                                       << ::testing::PrintToString(names_in(dir.path()));
  }
}

// The controls of the rows above: where there is room and right, it saves.
TEST(RunUnderFaults, SaveSucceedsWithRoomUnderTheLimitAndForAnOwner) {
  const bytes original = patterned_file(config_file_size, 22);
  struct success_case {
    std::string what;
    process_options options;
    bool caller_ignores_sigxfsz = false;
  };
  std::vector<success_case> cases;
  for (const bool ignored : {false, true}) {
    process_options limited;
    limited.file_size_limit = 100 * 1024;
    cases.push_back(
        {std::string("file-size limit 100 KiB, SIGXFSZ ") + (ignored ? "ignored" : "default"), limited, ignored});
  }
  if (running_as_root()) {
    process_options as_nobody;
    as_nobody.user = testing::nobody();
    cases.push_back({"nobody, in a directory and on a file of its own", as_nobody});
  }
  process_options closed;
  closed.out = testing::output_to::closed;
  cases.push_back({"standard output closed: the temporary file may get descriptor 1", closed});
  for (const auto& c : cases) {
    scratch_dir dir;
    write_bytes(dir / "kirwel.dat", original);
    if (running_as_root() && c.options.user) {
      ASSERT_EQ(::chown(dir.path().c_str(), nobody_uid, nogroup_gid), 0) << c.what;
      ASSERT_EQ(::chown((dir / "kirwel.dat").c_str(), nobody_uid, nogroup_gid), 0) << c.what;
    }
    const sigxfsz_as disposition(c.caller_ignores_sigxfsz);
    const process_result r = run_kswitch(dir.path(), {"/fm=0", "/tm=1"}, c.options);
    const bytes saved = read_bytes(dir / "kirwel.dat");
    bytes expected = original;
    std::swap_ranges(expected.begin() + long(testing::menu_at(0)), expected.begin() + long(testing::menu_at(1)),
                     expected.begin() + long(testing::menu_at(1)));
    if (c.options.out == testing::output_to::pipe) {
      EXPECT_EQ(r.status, 0) << c.what;
      EXPECT_TRUE(r.out.starts_with(banner + "Switching 1 with 0\n")) << c.what;
      EXPECT_EQ(r.err, "") << c.what;
    } else {
      // Done, but the output could not be written: status 2 and one line on
      // standard error saying so.
      EXPECT_EQ(r.status, 2) << c.what;
      EXPECT_TRUE(r.err.starts_with("kswitch: ") && r.err.find('\n') == r.err.size() - 1) << c.what << ": " << r.err;
    }
    EXPECT_EQ(saved, expected) << c.what;
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"kirwel.dat"}) << c.what;
    if (c.options.user) {
      struct stat st {};
      ::stat((dir / "kirwel.dat").c_str(), &st);
      EXPECT_EQ(st.st_uid, nobody_uid) << c.what;
    }
  }
}

// A kirwel.dat that is no readable regular file counts as missing, for a
// report and an exchange alike: the banner and "Cannot find kirwel.dat",
// status 0, never a hang, and nothing in the directory changes, not even its
// times.
TEST(RunUnderFaults, NameThatIsNoUsableBoardCountsAsMissing) {
  struct bad_case {
    std::string what;
    std::function<void(const scratch_dir&)> make;
    bool as_nobody = false;
  };
  const bytes board = patterned_file(config_file_size, 23);
  std::vector<bad_case> cases = {
      {"a directory",
       [&](const scratch_dir& d) {
         std::filesystem::create_directory(d / "kirwel.dat");
         write_bytes(d / "kirwel.dat" / "inside", board);
       }},
      {"a dangling symbolic link", [](const scratch_dir& d) { ASSERT_EQ(::symlink("missing.dat", (d / "kirwel.dat").c_str()), 0); }},
      {"a link to a character device",
       [](const scratch_dir& d) { ASSERT_EQ(::symlink("/dev/zero", (d / "kirwel.dat").c_str()), 0); }},
      {"a FIFO with nobody at the other end", [](const scratch_dir& d) { ::mkfifo((d / "kirwel.dat").c_str(), 0644); }},
  };
  if (running_as_root())
    cases.push_back({"a file the user may not read (nobody, file 0600 root, directory open to all)",
                     [&](const scratch_dir& d) {
                       write_bytes(d / "kirwel.dat", board);
                       ::chmod((d / "kirwel.dat").c_str(), 0600);
                       ::chmod(d.path().c_str(), 0777);
                     },
                     true});
  for (const auto& c : cases) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"/fm=0", "/tm=1"}}) {
      const std::string what = c.what + (args.empty() ? ", report only" : ", exchange");
      scratch_dir dir;
      c.make(dir);
      const dir_state before = snapshot(dir.path());
      process_options options;
      options.timeout = std::chrono::seconds(10);
      if (c.as_nobody) options.user = testing::nobody();
      const process_result r = run_kswitch(dir.path(), args, options);
      EXPECT_FALSE(r.signaled) << what << ": hung or ended by a signal";
      EXPECT_EQ(r.status, 0) << what;
      EXPECT_EQ(r.out, cannot_find) << what;
      EXPECT_EQ(r.err, "") << what;
      EXPECT_TRUE(snapshot(dir.path()) == before) << what;
      EXPECT_FALSE(std::filesystem::exists(dir / "missing.dat")) << what << ": the link's target was made";
    }
  }
}

// A FIFO that another process holds open for reading and writing: an open
// of it never blocks, so anything written into it would stay there to be
// found.
TEST(RunUnderFaults, HeldOpenFifoGetsNothingWrittenIntoIt) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"/fm=0", "/tm=1"}}) {
    scratch_dir dir;
    ASSERT_EQ(::mkfifo((dir / "kirwel.dat").c_str(), 0644), 0);
    const int held = ::open((dir / "kirwel.dat").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(held, 0);
    const dir_state before = snapshot(dir.path());
    process_options options;
    options.timeout = std::chrono::seconds(10);
    const process_result r = run_kswitch(dir.path(), args, options);
    EXPECT_EQ(r.status, 0) << args.size();
    EXPECT_EQ(r.out, cannot_find) << args.size();
    char buffer[4096];
    EXPECT_LE(::read(held, buffer, sizeof buffer), 0) << "bytes were written into the FIFO";
    ::close(held);
    EXPECT_TRUE(snapshot(dir.path()) == before) << args.size();
  }
}

}  // namespace
}  // namespace kswitch

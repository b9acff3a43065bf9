// Who an exchange waits for, and who never waits for it: programs that lock
// the board's file with flock() or with record locks of either kind hold it
// off, so do another exchange of either system, and an exchange whose
// standard output stalls holds off nobody. One that waits says so once, and
// one refused after the wait says who kept it out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board/board_file.hpp"
#include "shim_control.hpp"
#include "support.hpp"
#include "tool.hpp"

namespace kswitch {
namespace {

using testing::bytes;
using testing::patterned_file;
using testing::read_bytes;
using testing::run_result;
using testing::scratch_dir;
using testing::swapped;
using testing::write_bytes;
using clock_type = std::chrono::steady_clock;

long ms_since(clock_type::time_point start) {
  return long(std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count());
}

// Another program holds the board's file locked, each of the ways a program
// may lock it, for a second and a half: the exchange waits, saves nothing
// meanwhile, and lands once the lock is let go.
TEST(SaveLocks, AnotherProgramsLockOfEitherKindIsWaitedFor) {
  struct lock_case {
    const char* what;
    int (*take)(int fd);
  };
  const lock_case cases[] = {
      {"flock(LOCK_EX)", [](int fd) { return ::flock(fd, LOCK_EX); }},
      {"a classic record lock (F_SETLK)",
       [](int fd) {
         struct flock whole {};
         whole.l_type = F_WRLCK;
         return ::fcntl(fd, F_SETLK, &whole);
       }},
      {"an open-file-description lock (F_OFD_SETLK)",
       [](int fd) {
         struct flock whole {};
         whole.l_type = F_WRLCK;
         return ::fcntl(fd, F_OFD_SETLK, &whole);
       }},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    const bytes original = patterned_file(config_file_size, 51);
    write_bytes(dir / "kirwel.dat", original);
    const int fd = ::open((dir / "kirwel.dat").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(c.take(fd), 0) << c.what;
    const auto start = clock_type::now();
    testing::started_tool run(dir.path(), {"/fm=0", "/tm=1"});
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const bool untouched_while_locked = read_bytes(dir / "kirwel.dat") == original;
    ::close(fd);  // lets go of the lock
    const run_result r = run.wait();
    EXPECT_TRUE(untouched_while_locked) << c.what << ": saved while another program held the file locked";
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_TRUE(testing::is_waiting_notice(r.err)) << c.what << ": standard error \"" << r.err << "\"";
    EXPECT_GE(ms_since(start), 1500) << c.what;
    EXPECT_EQ(read_bytes(dir / "kirwel.dat"), swapped(original, 0, 1)) << c.what;
  }
}

// A lease on the board's file held here (as a file server's delegation or
// a share's oplock holds one): the tool's open of a file with a read lease
// for writing fails with EAGAIN until the lease is given up.
class held_lease {
 public:
  held_lease(const std::filesystem::path& file, int kind) {
    // The system tells the holder to give the lease up with SIGIO, which
    // would end this program; the test gives it up when it chooses.
    std::signal(SIGIO, SIG_IGN);
    fd_ = ::open(file.c_str(), (kind == F_RDLCK ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    held_ = fd_ >= 0 && ::fcntl(fd_, F_SETLEASE, kind) == 0;
  }
  ~held_lease() { let_go(); }
  held_lease(const held_lease&) = delete;
  held_lease& operator=(const held_lease&) = delete;
  bool held() const { return held_; }
  void let_go() {
    if (fd_ < 0) return;
    ::fcntl(fd_, F_SETLEASE, F_UNLCK);
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// A lease is waited for like a lock: an exchange lands once it is given up
// (held past the wait, it is refused: faults.lock-wait-limit); a report
// reads a file with a read lease at once, and one with a write lease, which
// even reading would break, counts as no file, as ever: a report never
// waits.
TEST(SaveLocks, LeaseIsWaitedForLikeALock) {
  const bytes original = patterned_file(config_file_size, 53);
  {
    scratch_dir dir;
    write_bytes(dir / "kirwel.dat", original);
    held_lease lease(dir / "kirwel.dat", F_RDLCK);
    if (!lease.held()) GTEST_SKIP() << "no leases here: " << std::strerror(errno);
    const auto start = clock_type::now();
    testing::started_tool run(dir.path(), {"/fm=0", "/tm=1"});
    const run_result report = testing::run_tool(dir.path(), {});
    EXPECT_EQ(report.out, testing::banner + testing::report_of(original)) << "a report beside a read lease";
    // A wait would last the exchange's 30 s; an emulated run on a busy
    // machine may take a few seconds to start, twice.
    EXPECT_LT(ms_since(start), 10000) << "a report waited for a read lease";
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const bool untouched_while_held = read_bytes(dir / "kirwel.dat") == original;
    lease.let_go();
    const run_result r = run.wait();
    EXPECT_TRUE(untouched_while_held) << "saved while another program held a lease";
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(testing::is_waiting_notice(r.err)) << "standard error \"" << r.err << "\"";
    EXPECT_EQ(r.out, testing::exchanged_output(swapped(original, 0, 1), 0, 1));
    EXPECT_GE(ms_since(start), 1500);
    EXPECT_EQ(read_bytes(dir / "kirwel.dat"), swapped(original, 0, 1));
  }
  {
    scratch_dir dir;
    write_bytes(dir / "kirwel.dat", original);
    held_lease lease(dir / "kirwel.dat", F_WRLCK);
    ASSERT_TRUE(lease.held());
    const auto start = clock_type::now();
    const run_result report = testing::run_tool(dir.path(), {});
    EXPECT_EQ(report.status, 0);
    EXPECT_EQ(report.out, testing::cannot_find) << "a report beside a write lease";
    EXPECT_LT(ms_since(start), 10000) << "a report waited for a write lease";
  }
}

// A FIFO opened for reading and writing here, and filled to the brim: the
// program given it as standard output stalls at its first write, as on a
// terminal stopped with Ctrl-S, until the test reads it.
class full_pipe {
 public:
  explicit full_pipe(const std::filesystem::path& path) : path_(path) {
    if (::mkfifo(path.c_str(), 0600) != 0) return;
    fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    const std::vector<char> block(4096, 'x');
    while (fd_ >= 0 && ::write(fd_, block.data(), block.size()) > 0) {
    }
    full_ = fd_ >= 0 && errno == EAGAIN;
  }
  ~full_pipe() {
    if (fd_ >= 0) ::close(fd_);
  }
  full_pipe(const full_pipe&) = delete;
  full_pipe& operator=(const full_pipe&) = delete;
  bool full() const { return full_; }
  const std::filesystem::path& path() const { return path_; }
  // Reads everything that comes until done is set.
  void drain(const std::atomic<bool>& done) const {
    std::vector<char> block(65536);
    while (!done) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) (void)!::read(fd_, block.data(), block.size());
    }
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool full_ = false;
};

// The first exchange's standard output stalls; a second exchange of the same
// board goes through at once all the same, and the first lands after it once
// its output flows again: nothing is written while the board is locked.
TEST(SaveLocks, StalledOutputHoldsNoLock) {
  scratch_dir dir, pipes;
  const bytes original = patterned_file(config_file_size, 52);
  write_bytes(dir / "kirwel.dat", original);
  const full_pipe pipe(pipes / "stalled");
  ASSERT_TRUE(pipe.full()) << "could not fill a FIFO";
  testing::started_tool stalled(dir.path(), {"/fm=0", "/tm=1"},
                                {.out = testing::output_to::file, .out_file = pipe.path().string()});
  // Time to load, and to stall at whichever write comes first.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto start = clock_type::now();
  const run_result second = testing::run_tool(dir.path(), {"/fm=2", "/tm=3"}, {.timeout = std::chrono::seconds(10)});
  const long second_ms = ms_since(start);
  std::atomic<bool> done{false};
  std::thread reader([&] { pipe.drain(done); });
  const run_result first = stalled.wait();
  done = true;
  reader.join();
  EXPECT_FALSE(second.signaled) << "the second exchange was still waiting after 10 s";
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.err, "") << "the second exchange said it waits";
  EXPECT_LT(second_ms, 5000) << "the second exchange waited for the stalled one";
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(read_bytes(dir / "kirwel.dat"), swapped(swapped(original, 2, 3), 0, 1));
}

// What another program or exchange holds for as long as this lives.
struct holding {
  std::function<void()> let_go;
  holding() = default;
  holding(const holding&) = delete;
  holding& operator=(const holding&) = delete;
  ~holding() {
    if (let_go) let_go();
  }
};

// Held all the wait, by another program (flock, a record lock, a lease),
// by another exchange here, or by a Windows exchange (its lock on the first
// byte of kirwel.dat.lck, as wine and file servers give it to the host):
// an exchange and an apply say once that they wait, and then, refused, why,
// on standard error after the board's own message, and the board stays as
// it was. The tool's clock runs 30 times as fast, so that the wait of 30 s
// lasts one; every case waits side by side.
TEST(SaveLocks, HeldAllTheWaitRefusesAndSaysWho) {
  SKIP_UNLESS_SHIM_LOADS();
  using hold_fn = std::function<void(const scratch_dir&, holding&)>;
  const auto locked_by = [](const char* file, int (*take)(int fd)) -> hold_fn {
    return [file, take](const scratch_dir& dir, holding& held) {
      const int fd = ::open((dir / file).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0) << file;
      ASSERT_EQ(take(fd), 0) << file;
      held.let_go = [fd] { ::close(fd); };
    };
  };
  const auto record_lock = [](int fd) {
    struct flock first {};  // a classic lock, as wine's server takes one for all its programs
    first.l_type = F_WRLCK;
    first.l_whence = SEEK_SET;
    first.l_len = 1;
    return ::fcntl(fd, F_SETLK, &first);
  };
  const std::string held_by_program =
      testing::said(messages::not_saved_held, "kirwel.dat", static_cast<long long>(turn_wait.count()));
  const std::string turn_file_locked = testing::said(messages::turn_file_locked, "kirwel.dat.lck");
  struct hold_case {
    const char* what;
    hold_fn hold;
    std::string why;
  };
  const hold_case cases[] = {
      {"flock(LOCK_EX) on the board", locked_by("kirwel.dat", [](int fd) { return ::flock(fd, LOCK_EX); }),
       held_by_program},
      {"a record lock on the board", locked_by("kirwel.dat", record_lock), held_by_program},
      {"a lease on the board",
       [](const scratch_dir& dir, holding& held) {
         auto lease = std::make_shared<held_lease>(dir / "kirwel.dat", F_RDLCK);
         ASSERT_TRUE(lease->held()) << "no leases here: " << std::strerror(errno);
         held.let_go = [lease] { lease->let_go(); };
       },
       held_by_program},
      {"a Windows exchange's turn", locked_by("kirwel.dat.lck", record_lock), turn_file_locked},
      {"another exchange's turn, held in its save",
       [](const scratch_dir& dir, holding& held) {
         auto flush = std::make_shared<testing::held_call>("fsync");
         auto other = std::make_shared<testing::started_tool>(
             dir.path(), std::vector<std::string>{"/fm=2", "/tm=3"},
             testing::run_options{.environment = testing::shim_environment(flush->settings())});
         ASSERT_TRUE(flush->wait_until_held()) << "the other exchange never flushed its replacement";
         held.let_go = [flush, other] {
           flush->release();
           EXPECT_EQ(other->wait().status, 0) << "the exchange that held its turn";
         };
       },
       turn_file_locked},
  };
  struct waiting_run {
    std::string what;
    bool applies;
    const hold_case* held_by;
    scratch_dir dir;
    holding held;
    std::unique_ptr<testing::started_tool> tool;
  };
  scratch_dir documents;
  const std::string document = R"({"format": "kirwel.dat", "format_version": 2, "general": {"sysop": "Not Saved"}})";
  write_bytes(documents / "doc.json", bytes(document.begin(), document.end()));
  const bytes original = patterned_file(config_file_size, 54);
  std::vector<std::unique_ptr<waiting_run>> runs;
  for (const auto& c : cases)
    for (const bool applies : {false, true}) {
      auto& run = *runs.emplace_back(std::make_unique<waiting_run>());
      run.what = std::string(c.what) + (applies ? ", --apply" : ", an exchange");
      run.applies = applies;
      run.held_by = &c;
      write_bytes(run.dir / "kirwel.dat", original);
      c.hold(run.dir, run.held);
      if (::testing::Test::HasFatalFailure()) return;
    }
  for (auto& run : runs) {
    const std::vector<std::string> args = run->applies
                                              ? std::vector<std::string>{"--apply", (documents / "doc.json").string()}
                                              : std::vector<std::string>{"/fm=0", "/tm=1"};
    run->tool = std::make_unique<testing::started_tool>(
        run->dir.path(), args,
        testing::run_options{.environment = testing::shim_environment({"KSWITCH_SHIM_CLOCK_SPEED=30"})});
  }
  for (auto& run : runs) {
    const run_result r = run->tool->wait();
    const bool untouched = read_bytes(run->dir / "kirwel.dat") == original;
    run->held.let_go();
    run->held.let_go = nullptr;
    EXPECT_EQ(r.status, 1) << run->what;
    // Saved, it would print a whole report.
    EXPECT_TRUE(r.out == (run->applies ? "" : testing::cannot_write(0, 1)))
        << run->what << ": " << r.out.substr(0, 120);
    const std::string not_written = run->applies ? testing::as_json_messages(testing::not_written_line) : "";
    const std::string why = std::string(messages::prefix) + run->held_by->why;
    const std::size_t notice_end = r.err.find('\n') + 1;
    EXPECT_TRUE(testing::is_waiting_notice(r.err.substr(0, notice_end)))
        << run->what << ": standard error \"" << r.err << "\"";
    EXPECT_EQ(r.err.substr(notice_end), not_written + why) << run->what;
    EXPECT_TRUE(untouched) << run->what << ": saved while held";
  }
}

// The lock file of the turn, kirwel.dat.lck, when something else stands
// under its name: a link (to the board, a device, a directory, nowhere), a
// directory, a pipe, another name of the board's file is never followed,
// created through or locked; the exchange is refused at once (it says no
// wait), naming it, and nothing is made anywhere. Another user's lock file
// that this user may only read is locked for reading, and the exchange
// lands; one this user may not open at all is waited for, then named (the
// tool's clock 30 times as fast).
TEST(SaveLocks, TurnFileOfAnotherShape) {
  SKIP_UNLESS_SHIM_LOADS();
  const std::string lock_file = testing::names_after_exchange().back();
  struct shape_case {
    const char* what;
    std::function<void(const scratch_dir&)> make;
    bool as_nobody;
    const char* why;  // the message naming the lock file; null where the exchange lands
    bool waits;
  };
  const auto link_to = [&](std::string target) {
    return [&lock_file, target](const scratch_dir& dir) { std::filesystem::create_symlink(target, dir / lock_file); };
  };
  const auto owned_by_root = [&](mode_t mode) {
    return [&lock_file, mode](const scratch_dir& dir) {
      write_bytes(dir / lock_file, {});
      ASSERT_EQ(::chmod((dir / lock_file).c_str(), mode), 0);
    };
  };
  std::vector<shape_case> cases = {
      {"a link to the board", link_to("kirwel.dat"), false, messages::turn_file_unusable, false},
      {"a link to a device", link_to("/dev/null"), false, messages::turn_file_unusable, false},
      {"a link to a directory", link_to("elsewhere"), false, messages::turn_file_unusable, false},
      {"a link that leads nowhere", link_to("made-through"), false, messages::turn_file_unusable, false},
      {"a directory", [&](const scratch_dir& dir) { std::filesystem::create_directory(dir / lock_file); }, false,
       messages::turn_file_unusable, false},
      {"a pipe", [&](const scratch_dir& dir) { ASSERT_EQ(::mkfifo((dir / lock_file).c_str(), 0644), 0); }, false,
       messages::turn_file_unusable, false},
      {"another name of the board's file",
       [&](const scratch_dir& dir) { std::filesystem::create_hard_link(dir / "kirwel.dat", dir / lock_file); }, false,
       messages::turn_file_unusable, false},
  };
  if (testing::running_as_root()) {
    cases.push_back({"another user's lock file, which this user may read", owned_by_root(0644), true, nullptr, false});
    cases.push_back({"another user's lock file, which this user may not open", owned_by_root(0600), true,
                     messages::turn_file_shut, true});
  }
  const bytes original = patterned_file(config_file_size, 55);
  for (const auto& c : cases) {
    scratch_dir dir;
    write_bytes(dir / "kirwel.dat", original);
    std::filesystem::create_directory(dir / "elsewhere");
    c.make(dir);
    if (c.as_nobody) {
      ASSERT_EQ(::chown(dir.path().c_str(), testing::nobody_id, testing::nobody_id), 0) << c.what;
      ASSERT_EQ(::chown((dir / "kirwel.dat").c_str(), testing::nobody_id, testing::nobody_id), 0) << c.what;
    }
    const testing::dir_state before = testing::snapshot(dir.path(), false);
    testing::run_options options{.environment = testing::shim_environment({"KSWITCH_SHIM_CLOCK_SPEED=30"})};
    if (c.as_nobody) options.user = testing::nobody();
    const run_result r = testing::run_tool(dir.path(), {"/fm=0", "/tm=1"}, options);
    if (c.why == nullptr) {
      EXPECT_EQ(r.status, 0) << c.what;
      EXPECT_EQ(r.err, "") << c.what;
      EXPECT_EQ(read_bytes(dir / "kirwel.dat"), swapped(original, 0, 1)) << c.what;
      continue;
    }
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_TRUE(r.out == testing::cannot_write(0, 1)) << c.what << ": " << r.out.substr(0, 120);
    const std::string named = testing::error_line(c.why, lock_file.c_str());
    if (c.waits) {
      const std::size_t first = r.err.find('\n') + 1;
      EXPECT_TRUE(testing::is_waiting_notice(r.err.substr(0, first))) << c.what << ": " << r.err;
      EXPECT_EQ(r.err.substr(first), named) << c.what;
    } else {
      EXPECT_EQ(r.err, named) << c.what << " (a line more says that it waited)";
    }
    const testing::dir_state after = testing::snapshot(dir.path(), false);
    EXPECT_TRUE(after == before) << c.what << ": the directory now holds " << testing::names_in(after);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere")) << c.what << ": made through the link";
    EXPECT_EQ(read_bytes(dir / "kirwel.dat"), original) << c.what;
  }
}

}  // namespace
}  // namespace kswitch

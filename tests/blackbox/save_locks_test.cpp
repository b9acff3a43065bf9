// Who an exchange waits for, and who never waits for it: programs that lock
// the board's file with flock() or with record locks of either kind hold it
// off, and an exchange whose standard output stalls holds off nobody.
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
  EXPECT_LT(second_ms, 5000) << "the second exchange waited for the stalled one";
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(read_bytes(dir / "kirwel.dat"), swapped(swapped(original, 2, 3), 0, 1));
}

}  // namespace
}  // namespace kswitch

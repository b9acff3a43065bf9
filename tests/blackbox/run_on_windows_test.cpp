// What only Windows has: the read-only attribute, files held open by
// another program without sharing them (a running board, a backup), and the
// lock file beside the board through which exchanges take turns. A board or
// lock file held for a moment is waited for, within the exchange's 30 s; one
// held all the wait, or a lock file that is no file, refuses the exchange
// with the file and its directory as they were.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "board/board_file.hpp"
#include "tool.hpp"

namespace kswitch {
namespace {

using testing::as_printed;
using testing::bytes;
using testing::patterned_file;
using testing::read_bytes;
using testing::scratch_dir;
using testing::write_bytes;

// The lock file beside the board, which stays after every exchange.
const std::string lock_file = testing::names_after_exchange().back();

// Long enough for the tool to start under an emulator and meet what is in
// its way before it goes.
constexpr auto hold_for = std::chrono::seconds(3);

// How long a run of args that meets nothing in its way takes here and now:
// what "at once" is told against, never a fixed time (on a busy machine
// the emulator's start alone can take seconds). A run took no wait when it
// took less than a plain run and half the exchange's 30 s.
std::chrono::steady_clock::duration plain_run(const std::vector<std::string>& args) {
  scratch_dir dir;
  write_bytes(dir / "kirwel.dat", patterned_file(config_file_size, 40));
  const auto started = std::chrono::steady_clock::now();
  const testing::run_result r = testing::run_tool(dir.path(), args);
  EXPECT_EQ(r.status, 0) << "a plain run";
  return std::chrono::steady_clock::now() - started;
}
constexpr auto short_of_the_wait = std::chrono::seconds(15);

// The line on standard error that names the lock file and why it kept an
// exchange out.
std::string turn_file_line(const char* why) { return as_printed(testing::error_line(why, lock_file.c_str())); }

// The line on standard error that says why else the save was refused.
std::string refusal_line(const char* why) { return as_printed(testing::error_line(why, "kirwel.dat")); }

// Standard error of an exchange that waited about a second or more: the
// line that says so, then the rest.
void expect_waited_then(const std::string& err, const std::string& rest, const std::string& what) {
  const std::size_t first = err.find('\n') + 1;
  EXPECT_TRUE(testing::is_waiting_notice(err.substr(0, first))) << what << ": standard error \"" << err << "\"";
  EXPECT_EQ(err.substr(first), rest) << what;
}

HANDLE hold(const std::filesystem::path& file, DWORD access, DWORD share) {
  return CreateFileW(file.wstring().c_str(), access, share, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The exchange /fm=1 /tm=4 was refused: the file and its directory are as
// they were.
void expect_refused(const testing::run_result& r, const scratch_dir& dir, const bytes& original,
                    const testing::file_identity& before, const std::vector<std::string>& names,
                    const std::string& what) {
  EXPECT_EQ(r.status, 1) << what;
  EXPECT_EQ(r.out, as_printed(testing::cannot_write(1, 4))) << what;
  EXPECT_TRUE(read_bytes(dir / "kirwel.dat") == original) << what << ": the file's bytes changed";
  EXPECT_TRUE(testing::identity_of(dir / "kirwel.dat") == before) << what << ": the file was replaced or written";
  EXPECT_EQ(dir.names(), names) << what << ": a temporary file was left";
}

// waited: for a second or more, which the exchange says on standard error.
void expect_landed(const testing::run_result& r, const scratch_dir& dir, const bytes& original, const std::string& what,
                   bool waited = false) {
  EXPECT_EQ(r.status, 0) << what;
  // The whole report when it is not the one expected would bury the rest.
  EXPECT_TRUE(r.out == as_printed(testing::exchanged_output(testing::swapped(original, 1, 4), 1, 4)))
      << what << ": printed " << r.out.substr(0, 120);
  if (waited)
    expect_waited_then(r.err, "", what);
  else
    EXPECT_EQ(r.err, "") << what;
  EXPECT_TRUE(read_bytes(dir / "kirwel.dat") == testing::swapped(original, 1, 4)) << what << ": not exchanged";
  EXPECT_EQ(dir.names(), testing::names_after_exchange()) << what;
}

TEST(RunOnWindows, ReadOnlyAttributeRefusesTheExchange) {
  scratch_dir dir;
  const bytes original = patterned_file(config_file_size, 31);
  write_bytes(dir / "kirwel.dat", original);
  const std::wstring name = (dir / "kirwel.dat").wstring();
  ASSERT_TRUE(SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_READONLY));
  const testing::file_identity before = testing::identity_of(dir / "kirwel.dat");
  const testing::run_result r = testing::run_tool(dir.path(), {"/fm=1", "/tm=4"});
  expect_refused(r, dir, original, before, {"kirwel.dat"}, "read-only attribute");
  EXPECT_EQ(r.err, refusal_line(messages::not_saved_read_only_mark));
  SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Another program holds the board or the lock file open for a moment, as a
// backup or a copy does: the exchange waits for it (a sharing violation is
// no missing file and no failed save) and lands once it is let go. A reader
// that shares for reading only is no obstacle at all: the lock file is
// opened for reading where writing is shut out, which its lock needs.
TEST(RunOnWindows, FilesHeldForAMomentAreWaitedFor) {
  struct hold_case {
    const char* what;
    std::string file;
    DWORD access;
    DWORD share;
    bool let_go;  // after hold_for; else kept open through the exchange
  };
  const hold_case cases[] = {
      {"the board held open without sharing", "kirwel.dat", GENERIC_READ, 0, true},
      {"the board held open, shared for reading", "kirwel.dat", GENERIC_READ, FILE_SHARE_READ, true},
      {"the board held open, shared for reading and writing but not deletion", "kirwel.dat", GENERIC_READ,
       FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {"the lock file held open without sharing", lock_file, GENERIC_READ, 0, true},
      {"the lock file read by a program that shares it for reading only", lock_file, GENERIC_READ, FILE_SHARE_READ,
       false},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    const bytes original = patterned_file(config_file_size, 32);
    write_bytes(dir / "kirwel.dat", original);
    const HANDLE held = hold(dir / c.file, c.access, c.share);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << c.what;
    testing::started_tool tool(dir.path(), {"/fm=1", "/tm=4"});
    if (c.let_go) {
      std::this_thread::sleep_for(hold_for);
      CloseHandle(held);
    }
    const testing::run_result r = tool.wait();
    if (!c.let_go) CloseHandle(held);
    expect_landed(r, dir, original, c.what, c.let_go);
  }
}

// A report-only run never waits: a board held open without sharing reads as
// no board, at once.
TEST(RunOnWindows, ReportOfABoardHeldWithoutSharingFindsNoBoard) {
  scratch_dir dir;
  write_bytes(dir / "kirwel.dat", patterned_file(config_file_size, 33));
  const HANDLE held = hold(dir / "kirwel.dat", GENERIC_READ, 0);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const auto plain = plain_run({});
  const auto started = std::chrono::steady_clock::now();
  const testing::run_result r = testing::run_tool(dir.path(), {});
  const auto took = std::chrono::steady_clock::now() - started;
  CloseHandle(held);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, as_printed(testing::cannot_find));
  EXPECT_LT(took, plain + short_of_the_wait) << "a report-only run waited";
}

// Held all the wait, the board, the lock file or its lock refuse the
// exchange once the 30 s are over, which said once that it waits; then one
// line on standard error names the lock file and why, or says that
// another program held the board. So too when another program
// takes the board without sharing while the exchange waits for its turn
// (it lets go of the board meanwhile): nothing can be read of it then, and
// the exchange is refused, never taken for a missing board. The cases wait
// side by side.
TEST(RunOnWindows, HeldAllTheWaitRefusesTheExchange) {
  struct hold_case {
    const char* what;
    std::string file;
    DWORD share;
    bool lock;  // the lock file's lock taken, as another exchange takes it
    std::string err;
    bool board_taken_meanwhile = false;  // the board opened without sharing once the exchange waits
  };
  const hold_case cases[] = {
      {"the board held open without sharing", "kirwel.dat", 0, false,
       as_printed(
           testing::error_line(messages::not_saved_held, "kirwel.dat", static_cast<long long>(turn_wait.count())))},
      {"the lock file held open without sharing", lock_file, 0, false, turn_file_line(messages::turn_file_shut)},
      {"the lock file's lock held", lock_file, FILE_SHARE_READ | FILE_SHARE_WRITE, true,
       turn_file_line(messages::turn_file_locked)},
      {"the lock file's lock held, and the board taken without sharing meanwhile", lock_file,
       FILE_SHARE_READ | FILE_SHARE_WRITE, true, turn_file_line(messages::turn_file_locked), true},
  };
  constexpr std::size_t n = sizeof cases / sizeof cases[0];
  scratch_dir dirs[n];
  HANDLE held[n];
  HANDLE board_held[n] = {};
  bytes original[n];
  testing::file_identity before[n];
  std::unique_ptr<testing::started_tool> tools[n];
  for (std::size_t i = 0; i < n; ++i) {
    original[i] = patterned_file(config_file_size, 34 + unsigned(i));
    write_bytes(dirs[i] / "kirwel.dat", original[i]);
    before[i] = testing::identity_of(dirs[i] / "kirwel.dat");
    held[i] = hold(dirs[i] / cases[i].file, GENERIC_READ, cases[i].share);
    ASSERT_NE(held[i], INVALID_HANDLE_VALUE) << cases[i].what;
    OVERLAPPED first_byte{};
    if (cases[i].lock) {
      ASSERT_TRUE(LockFileEx(held[i], LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &first_byte));
    }
  }
  const auto started = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < n; ++i)
    tools[i] = std::make_unique<testing::started_tool>(dirs[i].path(), std::vector<std::string>{"/fm=1", "/tm=4"});
  std::this_thread::sleep_for(hold_for);
  for (std::size_t i = 0; i < n; ++i) {
    if (!cases[i].board_taken_meanwhile) continue;
    board_held[i] = hold(dirs[i] / "kirwel.dat", GENERIC_READ, 0);
    EXPECT_NE(board_held[i], INVALID_HANDLE_VALUE) << cases[i].what << ": the waiting exchange kept the board open";
  }
  for (std::size_t i = 0; i < n; ++i) {
    const testing::run_result r = tools[i]->wait();
    const auto took = std::chrono::steady_clock::now() - started;
    CloseHandle(held[i]);
    if (board_held[i] != nullptr && board_held[i] != INVALID_HANDLE_VALUE) CloseHandle(board_held[i]);
    // A board that never opened never got as far as the lock file.
    const std::vector<std::string> names =
        cases[i].file == lock_file ? testing::names_after_exchange() : std::vector<std::string>{"kirwel.dat"};
    expect_refused(r, dirs[i], original[i], before[i], names, cases[i].what);
    expect_waited_then(r.err, cases[i].err, cases[i].what);
    EXPECT_GE(took, std::chrono::seconds(29)) << cases[i].what << ": refused before the wait was over";
  }
}

// A lock file that is no file is never used, and the exchange is refused at
// once, saying so; one with the read-only attribute is opened for reading,
// which its lock needs, and the exchange lands.
TEST(RunOnWindows, LockFileOfAnotherShape) {
  {
    scratch_dir dir;
    const bytes original = patterned_file(config_file_size, 37);
    write_bytes(dir / "kirwel.dat", original);
    ASSERT_TRUE(CreateDirectoryW((dir / lock_file).wstring().c_str(), nullptr));
    const testing::file_identity before = testing::identity_of(dir / "kirwel.dat");
    const auto plain = plain_run({"/fm=1", "/tm=4"});
    const auto started = std::chrono::steady_clock::now();
    const testing::run_result r = testing::run_tool(dir.path(), {"/fm=1", "/tm=4"});
    EXPECT_LT(std::chrono::steady_clock::now() - started, plain + short_of_the_wait) << "waited for a directory";
    expect_refused(r, dir, original, before, testing::names_after_exchange(), "a directory as the lock file");
    EXPECT_EQ(r.err, turn_file_line(messages::turn_file_unusable));
    EXPECT_TRUE(std::filesystem::is_directory(dir / lock_file));
  }
  {
    scratch_dir dir;
    const bytes original = patterned_file(config_file_size, 38);
    write_bytes(dir / "kirwel.dat", original);
    write_bytes(dir / lock_file, {});
    ASSERT_TRUE(SetFileAttributesW((dir / lock_file).wstring().c_str(), FILE_ATTRIBUTE_READONLY));
    expect_landed(testing::run_tool(dir.path(), {"/fm=1", "/tm=4"}), dir, original, "a read-only lock file");
    SetFileAttributesW((dir / lock_file).wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

// What an exchange checked before it waited for its turn it checks again
// after, as on a first open: the read-only attribute set meanwhile refuses
// it.
TEST(RunOnWindows, ReadOnlyAttributeSetDuringTheWaitRefusesTheExchange) {
  scratch_dir dir;
  const bytes original = patterned_file(config_file_size, 39);
  write_bytes(dir / "kirwel.dat", original);
  const HANDLE lock = hold(dir / lock_file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  OVERLAPPED first_byte{};
  ASSERT_TRUE(LockFileEx(lock, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &first_byte));
  testing::started_tool tool(dir.path(), {"/fm=1", "/tm=4"});
  std::this_thread::sleep_for(hold_for);
  const std::wstring name = (dir / "kirwel.dat").wstring();
  ASSERT_TRUE(SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_READONLY));
  const testing::file_identity before = testing::identity_of(dir / "kirwel.dat");
  CloseHandle(lock);
  const testing::run_result r = tool.wait();
  expect_refused(r, dir, original, before, testing::names_after_exchange(), "read-only attribute set during the wait");
  expect_waited_then(r.err, refusal_line(messages::not_saved_read_only_mark),
                     "read-only attribute set during the wait");
  SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
}  // namespace kswitch

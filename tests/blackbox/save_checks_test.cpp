// The checks a save makes before its rename: another program that changed
// the board meanwhile, in place or by another file under its name, keeps
// its bytes, and the save is refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "shim_control.hpp"
#include "tool.hpp"

namespace kswitch {
namespace {

using testing::bytes;
using testing::cannot_write;
using testing::patterned_file;
using testing::read_bytes;
using testing::run_result;
using testing::scratch_dir;
using testing::write_bytes;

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
    EXPECT_EQ(r.err,
              testing::size_note(original.size()) + testing::error_line(messages::not_saved_changed, "kirwel.dat"))
        << c.what;
    const testing::dir_state after = testing::snapshot(dir.path(), false);
    EXPECT_TRUE(after == changed) << c.what << ": the other program's change was undone; the directory holds "
                                  << testing::names_in(after);
  }
}

}  // namespace
}  // namespace kswitch

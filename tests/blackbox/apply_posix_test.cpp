// --apply where only POSIX can set the scene: a board the user may not
// write, and standard input left non-blocking by its caller.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "document/members.hpp"
#include "tool.hpp"

namespace kswitch {
namespace {

using testing::bytes;
using testing::read_bytes;
using testing::run_options;
using testing::run_result;
using testing::run_tool;
using testing::scratch_dir;
using testing::write_bytes;

// What a case did to the board, undone however the case ends.
struct undone_at_end {
  std::function<void()> undo;
  ~undone_at_end() { undo(); }
};

std::string head() { return R"({"format": "kirwel.dat", "format_version": )" + std::to_string(document::version); }

// A document that changes nothing needs no right to write: it ends with
// status 0 and says nothing, on a board the user may not write, as a dry
// run does; one that changes something is refused there as an exchange is.
TEST(Apply, NothingToChangeOnABoardItMayNotWrite) {
  struct unwritable {
    const char* what;
    bool needs_root;
    // Makes the board unwritable; returns false when this system cannot,
    // and undoes it when given true.
    std::function<bool(const scratch_dir&, bool undo)> make;
  };
  const auto immutable = [](const std::filesystem::path& file, bool undo) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    const bool ok = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = undo ? flags & ~FS_IMMUTABLE_FL : flags | FS_IMMUTABLE_FL;
    const bool set = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0) ::close(fd);
    return set;
  };
  const unwritable cases[] = {
      {"a file the user may not write", false,
       [](const scratch_dir& dir, bool undo) {
         return ::chmod((dir / "kirwel.dat").c_str(), undo ? 0644 : 0444) == 0;
       }},
      {"a directory the user may not write", true,
       [](const scratch_dir& dir, bool undo) { return ::chmod(dir.path().c_str(), undo ? 0755 : 0555) == 0; }},
      {"an immutable file", true,
       [&](const scratch_dir& dir, bool undo) { return immutable(dir / "kirwel.dat", undo); }},
  };
  const bytes original = read_bytes(KSWITCH_SAMPLE);
  for (const auto& c : cases) {
    if (c.needs_root && !testing::running_as_root()) continue;
    scratch_dir dir, documents;
    write_bytes(dir / "kirwel.dat", original);
    const run_result printed = run_tool(dir.path(), {"--json"});
    ASSERT_EQ(printed.status, 0) << c.what;
    write_bytes(documents / "own.json", bytes(printed.out.begin(), printed.out.end()));
    const std::string changing = head() + R"(, "general": {"nchans": 9}})";
    write_bytes(documents / "changing.json", bytes(changing.begin(), changing.end()));
    ::chmod(documents.path().c_str(), 0755);
    if (!c.make(dir, false)) {
      c.make(dir, true);
      GTEST_SKIP() << c.what << ": not here";
    }
    const undone_at_end restore{[&] { c.make(dir, true); }};
    // As the user who may not write: root writes what its mode bits forbid.
    run_options as_user;
    if (testing::running_as_root()) as_user.user = testing::nobody();
    const testing::entry_state before = testing::state_of(dir / "kirwel.dat");
    for (const char* doc : {"own.json", "changing.json"}) {
      const bool changes = std::string(doc) == "changing.json";
      const run_result r = run_tool(dir.path(), {"--apply", (documents / doc).string()}, as_user);
      EXPECT_EQ(r.status, changes ? 1 : 0) << c.what << ", " << doc << ": " << r.err;
      EXPECT_EQ(r.out, "") << c.what << ", " << doc;
      if (changes)
        EXPECT_TRUE(r.err.starts_with(std::string(messages::prefix) + messages::cannot_write))
            << c.what << ": " << r.err;
      else
        EXPECT_EQ(r.err, "") << c.what << ", " << doc;
      EXPECT_TRUE(testing::state_of(dir / "kirwel.dat") == before) << c.what << ", " << doc << ": the board changed";
    }
  }
}

// A pipe on standard input that its caller left non-blocking, whose writer
// is slow: the document is waited for, read whole and applied.
TEST(Apply, NonBlockingStandardInputIsWaitedFor) {
  const run_options slow{.in_slow_pipe = head() + R"(, "general": {"nchans": 8}})"};
  SKIP_UNLESS_HONOURED(slow);
  scratch_dir dir;
  const bytes original = read_bytes(KSWITCH_SAMPLE);
  write_bytes(dir / "kirwel.dat", original);
  const run_result r = run_tool(dir.path(), {"--apply", "-"}, slow);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "general.nchans: 4 -> 8\n");
  config_image image;
  std::memcpy(&image, read_bytes(dir / "kirwel.dat").data(), sizeof image);
  EXPECT_EQ(image.header.nchans.value(), 8);
}

}  // namespace
}  // namespace kswitch

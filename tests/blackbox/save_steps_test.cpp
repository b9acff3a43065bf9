// The steps of a save as the tracer sees them, in the order that keeps the
// board whole through a crash or a power cut.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "tool.hpp"
#include "trace.hpp"

namespace kswitch {
namespace {

using testing::bytes;
using testing::patterned_file;
using testing::read_bytes;
using testing::scratch_dir;
using testing::swapped;
using testing::write_bytes;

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
  // 'openat(3, ".kirwel.dat.kswitch-AbC123", O_WRONLY|O_CREAT|..., 0600) = 5'
  // (the lock file beside the board is made under other names).
  struct made_file {
    std::string dir_fd, name, flags, mode, fd;
  };
  const auto parse_made = [](const std::string& call, made_file& out) {
    const std::string head = "openat(", name_at = ", \".kirwel.dat.kswitch-";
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

}  // namespace
}  // namespace kswitch

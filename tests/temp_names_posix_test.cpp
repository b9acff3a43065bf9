// The POSIX part of the sweep: of the names of the pattern, only the running
// user's regular files go, and only with the rights a run gives its
// temporary file (its owner's alone as made, or the board's as carried
// right before the rename), and never one of more than one name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board/temp_names.hpp"
#include "support.hpp"

namespace kswitch {
namespace {

TEST(TempNames, SweepTakesOnlyTheUsersFilesWithTheRightsARunGivesThem) {
  testing::scratch_dir dir;
  testing::write_bytes(dir / "kirwel.dat", {1, 2, 3});
  ASSERT_EQ(::chmod((dir / "kirwel.dat").c_str(), 0640), 0);
  struct row {
    const char* name;
    mode_t mode;
    bool goes;
  };
  const row rows[] = {
      {".kirwel.dat.kswitch-made00", 0600, true},   // as a run makes it
      {".kirwel.dat.kswitch-made01", 0400, true},   // made under umask 0277
      {".kirwel.dat.kswitch-carry0", 0640, true},   // killed after the board's bits were carried
      {".kirwel.dat.kswitch-other0", 0644, false},  // rights no run gives it
      {".kirwel.dat.kswitch-other1", 0660, false}, {".kirwel.dat.kswitch-other2", 0604, false},
  };
  for (const auto& r : rows) {
    testing::write_bytes(dir / r.name, {4, 5, 6});
    ASSERT_EQ(::chmod((dir / r.name).c_str(), r.mode), 0) << r.name;
  }
  // A link of the pattern stays, and so does the file it leads to, which
  // a run would remove were it its own leftover.
  testing::write_bytes(dir / "target", {7});
  ASSERT_EQ(::chmod((dir / "target").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("target", (dir / ".kirwel.dat.kswitch-link00").c_str()), 0);
  std::vector<std::string> kept = {"kirwel.dat", "target", ".kirwel.dat.kswitch-link00"};
  // No run leaves a file of two names: a name of the board's own file (its
  // bits the board's, as carried) stays, and so does any other such file.
  ASSERT_EQ(::link((dir / "kirwel.dat").c_str(), (dir / ".kirwel.dat.kswitch-board0").c_str()), 0);
  testing::write_bytes(dir / "twice", {9});
  ASSERT_EQ(::chmod((dir / "twice").c_str(), 0600), 0);
  ASSERT_EQ(::link((dir / "twice").c_str(), (dir / ".kirwel.dat.kswitch-twice0").c_str()), 0);
  kept.insert(kept.end(), {".kirwel.dat.kswitch-board0", "twice", ".kirwel.dat.kswitch-twice0"});
  // Another user's file of the pattern, owner-only as a run of theirs makes
  // it, stays: it may be that run's, being written now.
  if (::geteuid() == 0) {
    testing::write_bytes(dir / ".kirwel.dat.kswitch-nobody", {8});
    ASSERT_EQ(::chmod((dir / ".kirwel.dat.kswitch-nobody").c_str(), 0600), 0);
    ASSERT_EQ(::chown((dir / ".kirwel.dat.kswitch-nobody").c_str(), 65534, 65534), 0);
    kept.push_back(".kirwel.dat.kswitch-nobody");
  }
  for (const auto& r : rows)
    if (!r.goes) kept.push_back(r.name);

  os::directory open;
  ASSERT_TRUE(os::open_directory(dir.path().c_str(), open));
  os::board_handle board;
  ASSERT_TRUE(os::open_read_only(open, "kirwel.dat", board));
  remove_leftovers(open, "kirwel.dat", board);
  os::close_board(board);
  os::close_directory(open);

  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(dir.names(), kept);
}

}  // namespace
}  // namespace kswitch

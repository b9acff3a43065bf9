// The Windows file calls on their own (os/windows/): the leftovers of killed runs that an
// exchange removes in any case of the board's name, and the attributes a
// replacement gets, checked where they are computed since wine reports the
// archive attribute on every file.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board/temp_names.hpp"
#include "os/file.hpp"
#include "os/windows/attributes.hpp"
#include "support.hpp"

namespace kswitch {
namespace {

TEST(OsWindowsFile, AttributesKeepTheOperatorsMarksAndSetArchive) {
  struct attributes_case {
    DWORD old_attributes;
    DWORD replacement;
  };
  const attributes_case cases[] = {
      {FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_ARCHIVE},
      {FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_ARCHIVE},
      {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM,
       FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE},
      {FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_ARCHIVE},
      // The file system's own attributes are not set this way.
      {FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_SPARSE_FILE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE,
       FILE_ATTRIBUTE_ARCHIVE},
      {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ENCRYPTED, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
  };
  for (const auto& c : cases)
    EXPECT_EQ(os::windows::replacement_attributes(c.old_attributes), c.replacement)
        << std::hex << "from 0x" << c.old_attributes;
}

// The file system ignores case, and so does the sweep: a leftover beside
// the board named in another case is the board's leftover too.
TEST(OsWindowsFile, LeftoversInAnyCaseOfTheBoardsNameAreRemoved) {
  testing::scratch_dir dir;
  const std::u8string path = dir.path().u8string();
  os::directory open;
  ASSERT_TRUE(os::open_directory(reinterpret_cast<const char*>(path.c_str()), open));
  for (const char* name : {".KIRWEL.DAT.kswitch-Zz09aA", ".Kirwel.Dat.kswitch-abc123"}) {
    os::temp_handle temp;
    ASSERT_EQ(os::create_private(open, name, temp), os::create_result::created) << name;
    EXPECT_TRUE(os::close_temp(temp));
  }
  testing::write_bytes(dir / "KIRWEL.DAT", {1, 2, 3});
  // The board's rights play no part on Windows: no board needs to be open.
  remove_leftovers(open, "kirwel.dat", os::board_handle{});
  os::close_directory(open);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"KIRWEL.DAT"});
}

}  // namespace
}  // namespace kswitch

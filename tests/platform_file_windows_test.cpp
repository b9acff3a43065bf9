// The Windows file calls on their own: the leftovers of killed runs that an
// exchange removes, and the attributes a replacement gets, checked where
// they are computed since wine reports the archive attribute on every file.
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

TEST(WindowsReplacement, AttributesKeepTheOperatorsMarksAndSetArchive) {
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

// Only names of exactly the temporary files' pattern go, in any case, as
// the file system sees names; the board, its lock file and anything that
// merely looks alike stay.
TEST(WindowsReplacement, LeftoversOfExactlyTheTemporaryPatternAreRemoved) {
  testing::scratch_dir dir;
  const std::vector<std::string> leftovers = {".kirwel.dat.9gqpeq", ".kirwel.dat.abc123", ".KIRWEL.DAT.Zz09aA"};
  const std::vector<std::string> kept = {
      ".kirwel.dat.abc12", ".kirwel.dat.abc1234", ".kirwel.dat.abc-12", ".kirwel.dat.lck",    ".kirwel.datx.abc123",
      ".other.dat.abc123", "kirwel.dat",          "kirwel.dat.lck",     "xkirwel.dat.abc123",
  };
  for (const auto& name : leftovers) testing::write_bytes(dir / name, {1, 2, 3});
  for (const auto& name : kept) testing::write_bytes(dir / name, {1, 2, 3});
  std::filesystem::create_directory(dir / ".kirwel.dat.dir123");

  // The directory's path as the tool takes paths: UTF-8.
  const std::u8string path = dir.path().u8string();
  os::directory open;
  ASSERT_TRUE(os::open_directory(reinterpret_cast<const char*>(path.c_str()), open));
  remove_leftovers(open, "kirwel.dat");
  os::close_directory(open);

  std::vector<std::string> expected = kept;
  expected.push_back(".kirwel.dat.dir123");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir.names(), expected);
}

}  // namespace
}  // namespace kswitch

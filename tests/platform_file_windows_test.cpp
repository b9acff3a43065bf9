// What the Windows file calls decide without asking the system: wine
// reports the archive attribute on every file, so the attributes a
// replacement gets are checked where they are computed.
#include <windows.h>

#include <gtest/gtest.h>

#include "config/windows_attributes.hpp"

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
      {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE},
      {FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_ARCHIVE},
      // The file system's own attributes are not set this way.
      {FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_SPARSE_FILE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE,
       FILE_ATTRIBUTE_ARCHIVE},
      {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ENCRYPTED, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::windows::replacement_attributes(c.old_attributes), c.replacement)
        << std::hex << "from 0x" << c.old_attributes;
}

}  // namespace
}  // namespace kswitch

// What only Windows has: the read-only attribute, and a board's file held
// open by another program, as a running board does. Either way the exchange
// is refused, and the file and its directory stay as they were.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tool.hpp"

namespace kswitch {
namespace {

using testing::as_printed;
using testing::bytes;
using testing::patterned_file;
using testing::read_bytes;
using testing::scratch_dir;
using testing::write_bytes;

void expect_refused(const scratch_dir& dir, const bytes& original, const std::string& what) {
  const testing::file_identity before = testing::identity_of(dir / "kirwel.dat");
  const testing::run_result r = testing::run_tool(dir.path(), {"/fm=1", "/tm=4"});
  EXPECT_EQ(r.status, 1) << what;
  EXPECT_EQ(r.out, as_printed(testing::cannot_write(1, 4))) << what;
  EXPECT_EQ(r.err, "") << what;
  EXPECT_EQ(read_bytes(dir / "kirwel.dat"), original) << what;
  EXPECT_TRUE(testing::identity_of(dir / "kirwel.dat") == before) << what << ": the file was replaced or written";
  EXPECT_EQ(dir.names(), std::vector<std::string>{"kirwel.dat"}) << what << ": a temporary file was left";
}

TEST(RunOnWindows, ReadOnlyAttributeRefusesTheExchange) {
  scratch_dir dir;
  const bytes original = patterned_file(config_file_size, 31);
  write_bytes(dir / "kirwel.dat", original);
  const std::wstring name = (dir / "kirwel.dat").wstring();
  ASSERT_TRUE(SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_READONLY));
  expect_refused(dir, original, "read-only attribute");
  SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Shared for reading only, the tool cannot open the file for writing at
// all; shared for reading and writing, it writes its temporary file and only
// the replace fails, and the temporary file must go.
TEST(RunOnWindows, FileHeldOpenByAnotherProgramRefusesTheExchange) {
  struct hold_case {
    const char* what;
    DWORD share;
  };
  const hold_case cases[] = {
      {"held open, shared for reading", FILE_SHARE_READ},
      {"held open, shared for reading and writing", FILE_SHARE_READ | FILE_SHARE_WRITE},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    const bytes original = patterned_file(config_file_size, 32);
    write_bytes(dir / "kirwel.dat", original);
    HANDLE held = CreateFileW((dir / "kirwel.dat").wstring().c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << c.what;
    expect_refused(dir, original, c.what);
    CloseHandle(held);
  }
}

}  // namespace
}  // namespace kswitch

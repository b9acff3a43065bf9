#include "format/layout.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "support.hpp"

namespace kswitch {
namespace {

// The static_asserts of the layout pin every field's offset and every
// record's size; what they cannot name is an element of an array. Each
// element here must lie at the file offset of its index.
TEST(Layout, ArrayElementsSitAtTheirFileOffsets) {
  struct element_at {
    const char* element;
    std::size_t offset;
    std::function<const void*(const config_image&)> address;
  };
  const element_at cases[] = {
      {"modem_init[64]", 36 + 40 * 64, [](const config_image& c) -> const void* { return &c.header.modem_init[64]; }},
      {"irq[64]", 2766 + 2 * 64, [](const config_image& c) -> const void* { return &c.header.irq[64]; }},
      {"addr[1]", 2896 + 2, [](const config_image& c) -> const void* { return &c.header.addr[1]; }},
      {"parms[3]", 3286 + 4 * 3, [](const config_image& c) -> const void* { return &c.header.parms[3]; }},
      {"message_base_text2[1]", 5606 + 20,
       [](const config_image& c) -> const void* { return &c.header.message_base_text2[1]; }},
      {"message_base_number[63]", 6886 + 2 * 63,
       [](const config_image& c) -> const void* { return &c.header.message_base_number[63]; }},
      {"logon_doors[2]", 7388 + 40 * 2, [](const config_image& c) -> const void* { return &c.header.logon_doors[2]; }},
      {"timed_doors[3]", 7748 + 40 * 3, [](const config_image& c) -> const void* { return &c.header.timed_doors[3]; }},
      {"library 63 librarian", 8004 + 1104 * 63 + 72,
       [](const config_image& c) -> const void* { return &c.libraries[63].librarian; }},
      {"library 1 category 19 download_path", 8004 + 1104 + 104 + 50 * 19 + 20,
       [](const config_image& c) -> const void* { return &c.libraries[1].categories[19].download_path; }},
      {"menu 2 action[1]", testing::menu_at(2) + 180 + 30,
       [](const config_image& c) -> const void* { return &c.menus[2].action[1]; }},
      {"menu 5 cost[29]", testing::menu_at(5) + 1080 + 2 * 29,
       [](const config_image& c) -> const void* { return &c.menus[5].cost[29]; }},
      {"extra path 29", 85500 + 30 * 29,
       [](const config_image& c) -> const void* { return &c.extra_download_paths[29]; }},
  };
  const auto image = std::make_unique<config_image>();
  const auto* start = reinterpret_cast<const unsigned char*>(image.get());
  for (const auto& c : cases) {
    const auto* at = static_cast<const unsigned char*>(c.address(*image));
    EXPECT_EQ(std::size_t(at - start), c.offset) << c.element;
  }
}

TEST(Layout, WordsDecodeLittleEndianSignedAndUnsigned) {
  struct word_case {
    unsigned char lo, hi;
    std::uint16_t u;
    std::int16_t s;
  };
  const word_case cases[] = {
      {0x00, 0x00, 0, 0},         {0xFF, 0xFF, 65535, -1},     {0x60, 0x09, 2400, 2400},   {0x00, 0x96, 38400, -27136},
      {0xF8, 0x03, 0x3F8, 0x3F8}, {0x00, 0x80, 32768, -32768}, {0xFF, 0x7F, 32767, 32767}, {0x01, 0x00, 1, 1},
  };
  for (const auto& c : cases) {
    const le_u16 u{{c.lo, c.hi}};
    const le_i16 s{{c.lo, c.hi}};
    EXPECT_EQ(u.value(), c.u) << int(c.lo) << "," << int(c.hi);
    EXPECT_EQ(s.value(), c.s) << int(c.lo) << "," << int(c.hi);
    le_i16 back{};
    back.set(c.s);
    le_u16 back_u{};
    back_u.set(c.u);
    EXPECT_EQ(back_u.b[0], c.lo);
    EXPECT_EQ(back_u.b[1], c.hi);
    EXPECT_EQ(back.b[0], c.lo);
    EXPECT_EQ(back.b[1], c.hi);
  }
}

TEST(Layout, TextReadsUpToNulOrTheFieldsEnd) {
  library_record lib;
  std::memset(&lib, 'x', sizeof lib);
  // No NUL anywhere: the name is exactly its 30 characters, not a run into
  // the upload path behind it.
  EXPECT_EQ(lib.lib_name.view(), std::string(30, 'x'));
  lib.upload_path.c[0] = '\0';
  EXPECT_EQ(lib.upload_path.view(), "");
  std::memcpy(lib.librarian.c, "Ann\0Bob", 7);
  EXPECT_EQ(lib.librarian.view(), "Ann");
}

TEST(Layout, SettingATextKeepsTheBytesBehindItsNul) {
  text<8> t;
  std::memcpy(t.c, "ZZZZZZZZ", 8);
  t.set("AB");
  EXPECT_EQ(std::string_view(t.c, 8), std::string_view("AB\0ZZZZZ", 8));
  t.set("0123456789");  // longer than the field: cut, no NUL
  EXPECT_EQ(std::string_view(t.c, 8), "01234567");
  EXPECT_EQ(t.view(), "01234567");
}

}  // namespace
}  // namespace kswitch

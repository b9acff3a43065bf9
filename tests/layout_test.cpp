#include "format/layout.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "support.hpp"

namespace kswitch {
namespace {

using testing::bytes;

// Bytes placed at the offsets the board's file format gives for some of
// its fields, deep inside arrays and records, copied into an image as the
// load copies the file: each field must read exactly the bytes at its
// offset, a text its whole width and no more, a word with its sign. The
// offsets are written out here, not taken from the layout: this is the
// layout held to the file. Every other byte is 'x', so a field that lies
// elsewhere, or is wider or narrower, reads something else.
TEST(Layout, FieldsReadTheBytesAtTheirFileOffsets) {
  struct text_at {
    const char* field;
    std::size_t offset, width;
    std::function<std::string_view(const config_image&)> read;
  };
  const text_at texts[] = {
      {"sysop", 0, 32, [](const config_image& c) { return c.header.sysop.view(); }},
      {"modem_init[64]", 36 + 40 * 64, 40, [](const config_image& c) { return c.header.modem_init[64].view(); }},
      {"parms[3]", 3286 + 4 * 3, 4, [](const config_image& c) { return c.header.parms[3].view(); }},
      {"message_base_text2[1]", 5606 + 20, 20,
       [](const config_image& c) { return c.header.message_base_text2[1].view(); }},
      {"logon_doors[2]", 7388 + 40 * 2, 40, [](const config_image& c) { return c.header.logon_doors[2].view(); }},
      {"timed_doors[3]", 7748 + 40 * 3, 40, [](const config_image& c) { return c.header.timed_doors[3].view(); }},
      {"library 63 librarian", 8004 + 1104 * 63 + 72, 32,
       [](const config_image& c) { return c.libraries[63].librarian.view(); }},
      {"library 1 category 19 download_path", 8004 + 1104 + 104 + 50 * 19 + 20, 30,
       [](const config_image& c) { return c.libraries[1].categories[19].download_path.view(); }},
      {"menu 2 action[1]", 78660 + 1140 * 2 + 180 + 30, 30,
       [](const config_image& c) { return c.menus[2].action[1].view(); }},
      {"extra path 29, the file's last bytes", 85500 + 30 * 29, 30,
       [](const config_image& c) { return c.extra_download_paths[29].view(); }},
  };
  struct word_at {
    const char* field;
    std::size_t offset;
    unsigned char lo, hi;
    int value;
    std::function<int(const config_image&)> read;
  };
  const word_at words[] = {
      {"nchans", 32, 0x10, 0x00, 16, [](const config_image& c) { return int(c.header.nchans.value()); }},
      {"irq[64]", 2766 + 2 * 64, 0xFE, 0xFF, -2, [](const config_image& c) { return int(c.header.irq[64].value()); }},
      {"addr[1], unsigned", 2896 + 2, 0x00, 0x96, 38400,
       [](const config_image& c) { return int(c.header.addr[1].value()); }},
      {"message_base_number[63]", 6886 + 2 * 63, 0x2A, 0x80, -32726,
       [](const config_image& c) { return int(c.header.message_base_number[63].value()); }},
      {"menu 5 cost[29]", 78660 + 1140 * 5 + 1080 + 2 * 29, 0xE8, 0x03, 1000,
       [](const config_image& c) { return int(c.menus[5].cost[29].value()); }},
  };
  bytes file(86400, 'x');
  for (const auto& t : texts) {
    ASSERT_LE(t.offset + t.width, file.size()) << t.field;
    for (std::size_t i = 0; i < t.width; ++i) file[t.offset + i] = static_cast<unsigned char>('A' + i % 26);
  }
  for (const auto& w : words) {
    file[w.offset] = w.lo;
    file[w.offset + 1] = w.hi;
  }
  ASSERT_EQ(file.size(), sizeof(config_image));
  const auto image = std::make_unique<config_image>();
  std::memcpy(image.get(), file.data(), file.size());
  for (const auto& t : texts) {
    const std::string placed(reinterpret_cast<const char*>(&file[t.offset]), t.width);
    EXPECT_EQ(t.read(*image), placed) << t.field;
  }
  for (const auto& w : words) EXPECT_EQ(w.read(*image), w.value) << w.field;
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

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "config/layout.hpp"
#include "support.hpp"

namespace kswitch {
namespace {

// Each field is found where the file keeps it: two marker bytes placed at a
// raw file offset come back through the named field.
TEST(Layout, FieldsSitAtTheirFileOffsets) {
  struct at_offset {
    const char* field;
    std::size_t offset;
    std::function<std::uint16_t(const config_image&)> word;  // the field's 16 bits
  };
  const at_offset cases[] = {
      {"nchans", 32, [](const config_image& c) { return std::uint16_t(c.header.nchans.value()); }},
      {"fixed[0]", 2636, [](const config_image& c) { return std::uint16_t(c.header.fixed[0].value()); }},
      {"irq[64]", 2766 + 128, [](const config_image& c) { return std::uint16_t(c.header.irq[64].value()); }},
      {"addr[1]", 2896 + 2, [](const config_image& c) { return std::uint16_t(c.header.addr[1].value()); }},
      {"baud[2]", 3026 + 4, [](const config_image& c) { return std::uint16_t(c.header.baud[2].value()); }},
      {"flow[64]", 3156 + 128, [](const config_image& c) { return std::uint16_t(c.header.flow[64].value()); }},
      {"newacctpriv", 3548, [](const config_image& c) { return std::uint16_t(c.header.newacctpriv.value()); }},
      {"message_base_number[63]", 6886 + 126,
       [](const config_image& c) { return std::uint16_t(c.header.message_base_number[63].value()); }},
      {"menu 5 cost[29]", 78660 + 5 * 1140 + 1080 + 58,
       [](const config_image& c) { return std::uint16_t(c.menus[5].cost[29].value()); }},
  };
  for (const auto& c : cases) {
    auto image = std::make_unique<config_image>();
    auto* raw = reinterpret_cast<unsigned char*>(image.get());
    raw[c.offset] = 0x34;
    raw[c.offset + 1] = 0x12;
    EXPECT_EQ(c.word(*image), 0x1234) << c.field;
  }

  struct text_at {
    const char* field;
    std::size_t offset;
    std::function<std::string_view(const config_image&)> view;
  };
  const text_at texts[] = {
      {"sysop", 0, [](const config_image& c) { return c.header.sysop.view(); }},
      {"modem_init[64]", 36 + 40 * 64, [](const config_image& c) { return c.header.modem_init[64].view(); }},
      {"parms[3]", 3286 + 12, [](const config_image& c) { return c.header.parms[3].view(); }},
      {"email_files", 3574, [](const config_image& c) { return c.header.email_files.view(); }},
      {"message_base_text2[1]", 5606 + 20, [](const config_image& c) { return c.header.message_base_text2[1].view(); }},
      {"work_file_path", 7338, [](const config_image& c) { return c.header.work_file_path.view(); }},
      {"timed_doors[3]", 7748 + 120, [](const config_image& c) { return c.header.timed_doors[3].view(); }},
      {"library 63 librarian", 8004 + 63 * 1104 + 72, [](const config_image& c) { return c.libraries[63].librarian.view(); }},
      {"library 1 category 19 download_path", 8004 + 1104 + 104 + 19 * 50 + 20,
       [](const config_image& c) { return c.libraries[1].categories[19].download_path.view(); }},
      {"menu 2 action[1]", 78660 + 2 * 1140 + 180 + 30, [](const config_image& c) { return c.menus[2].action[1].view(); }},
      {"extra path 29", 85500 + 29 * 30, [](const config_image& c) { return c.extra_download_paths[29].view(); }},
  };
  for (const auto& t : texts) {
    auto image = std::make_unique<config_image>();
    std::memcpy(reinterpret_cast<unsigned char*>(image.get()) + t.offset, "Ab", 2);
    EXPECT_EQ(t.view(*image), "Ab") << t.field;
  }
}

TEST(Layout, WordsDecodeLittleEndianSignedAndUnsigned) {
  struct word_case {
    unsigned char lo, hi;
    std::uint16_t u;
    std::int16_t s;
  };
  const word_case cases[] = {
      {0x00, 0x00, 0, 0},          {0xFF, 0xFF, 65535, -1},       {0x60, 0x09, 2400, 2400},
      {0x00, 0x96, 38400, -27136}, {0xF8, 0x03, 0x3F8, 0x3F8},    {0x00, 0x80, 32768, -32768},
      {0xFF, 0x7F, 32767, 32767},  {0x01, 0x00, 1, 1},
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

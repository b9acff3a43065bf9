// Outside text in a message: shown as one line that says what it holds,
// never as bytes a terminal obeys, and cut with a mark when it is long.
#include "print/shown.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace kswitch {
namespace {

using namespace std::string_literals;

TEST(Shown, EscapesWhatATerminalWouldObeyAndPassesTheRest) {
  const struct {
    std::string outside;
    std::string shown;
  } cases[] = {
      {"nchans", "nchans"},
      {"C:\\KIRWEL\\WORK", "C:\\\\KIRWEL\\\\WORK"},  // every escape reads one way
      {"nchans\0x"s, "nchans\\x00x"},                // a NUL no longer cuts the text short
      {"a\nkswitch: forged", "a\\x0akswitch: forged"},
      {"\r\t\x7f", "\\x0d\\x09\\x7f"},
      {"\x1b]0;owned\x07\x1b[2J", "\\x1b]0;owned\\x07\\x1b[2J"},
      {"caf\xC3\xA9 \xE2\x96\x93", "caf\xC3\xA9 \xE2\x96\x93"},  // é and a shade block: printable
      {"\xC2\x9B"
       "31m",
       "\\u009b31m"},  // C1's CSI as UTF-8
      {"abc\xE2\x80\xAE"
       "cba",
       "abc\\u202ecba"},                         // a right-to-left override
      {"x\xE2\x80\xA8y", "x\\u2028y"},           // a line separator
      {"\xEF\xBB\xBFkey", "\\ufeffkey"},         // a byte-order mark
      {"\xF3\xA0\x80\x81", "\\U000e0001"},       // a language tag
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // past the first plane, printable
      // Not UTF-8: a lone continuation, a lead without its continuation,
      // an overlong form, a surrogate, past U+10FFFF.
      {"\x80", "\\x80"},
      {"\xC3(", "\\xc3("},
      {"\xC0\xAF", "\\xc0\\xaf"},
      {"\xED\xA0\x80", "\\xed\\xa0\\x80"},
      {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"\xE2\x82", "\\xe2\\x82"},  // cut off at the end
  };
  for (const auto& c : cases) EXPECT_EQ(shown(c.outside), c.shown) << c.shown;
}

TEST(Shown, LongTextIsCutAtACharacterWithAMarkOfWhatWasLeftOut) {
  EXPECT_EQ(shown(std::string(10, 'k'), 4), "kkkk ... (6 more bytes)");
  EXPECT_EQ(shown(std::string(4, 'k'), 4), "kkkk");
  // A character is never split: "é" would pass the fourth byte.
  EXPECT_EQ(shown("kkk\xC3\xA9z", 4), "kkk ... (3 more bytes)");
  // The escapes of what is shown count as the bytes they stand for.
  EXPECT_EQ(shown(std::string(6, '\n'), 2), "\\x0a\\x0a ... (4 more bytes)");
  // Within the room said, whatever the text holds.
  for (const std::string& worst : {std::string(1000, '\n'), std::string(1000, '\xFF'), [] {
                                     std::string s;
                                     while (s.size() < 1000) s += "\xF3\xA0\x80\x81";
                                     return s;
                                   }()})
    EXPECT_LE(shown(worst).size(), shown_room()) << shown(worst);
  // The heap-free form says the same.
  EXPECT_EQ(std::string(shown_text("a\nb").c_str()), "a\\x0ab");
}

TEST(Shown, CostFollowsWhatIsShownNotTheTextsSize) {
  // A key of 64 MiB is shown as one short line, and at once: escaping it
  // whole first would take seconds.
  const std::string huge(std::size_t(64) << 20, '\x01');
  const auto start = std::chrono::steady_clock::now();
  const std::string line = shown(huge);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(line.ends_with(" ... (67108768 more bytes)")) << line;
  EXPECT_LT(line.size(), shown_room());
  EXPECT_LT(took, std::chrono::seconds(2));
}

}  // namespace
}  // namespace kswitch

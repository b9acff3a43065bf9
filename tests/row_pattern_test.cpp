// The row format parser: what it takes apart and what it refuses, and the
// values it lets a row give. What each accepted conversion prints is the
// differential check's (differential_test.cpp); that a refusal
// stops the build, with its reason, is the compile checks'
// (tests/compile_errors/).
#include "print/row_pattern.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace kswitch {
namespace {

// Follows one row through the parser. Each piece records where it begins in the format and how
// long it is, and a conversion also gets the index of the value it prints. The two percent signs
// at 20 and 21 become a literal of length one that begins at 21, so the second sign can be copied
// as it stands; it takes no value, and the last conversion is therefore value 3.
TEST(RowPattern, TakesARowApartIntoLiteralRunsAndConversions) {
  const parsed_pattern p = parse_row_pattern("%2d  % 4X  %-40.40s|%%|%.1d\n");
  ASSERT_EQ(p.problem, pattern_problem::none);
  // Fatal, because the loop below runs to p.count and would read past the ten expected pieces if
  // there were more.
  ASSERT_EQ(p.count, 10u);
  EXPECT_EQ(p.conversions, 4u);
  struct expected_piece {
    bool literal;
    std::size_t begin, length;
    char letter;
    bool left, blank;
    int width, precision;
    std::size_t value;
  };
  // A width of 0 and a precision of -1 mean that none was given. In the literal rows the columns
  // after the length only fill the table and are not compared.
  const expected_piece expected[] = {
      {false, 0, 3, 'd', false, false, 2, -1, 0},  {true, 3, 2, 0, false, false, 0, -1, 0},
      {false, 5, 4, 'X', false, true, 4, -1, 1},   {true, 9, 2, 0, false, false, 0, -1, 0},
      {false, 11, 8, 's', true, false, 40, 40, 2}, {true, 19, 1, 0, false, false, 0, -1, 0},
      {true, 21, 1, 0, false, false, 0, -1, 0},    {true, 22, 1, 0, false, false, 0, -1, 0},
      {false, 23, 4, 'd', false, false, 0, 1, 3},  {true, 27, 1, 0, false, false, 0, -1, 0},
  };
  for (std::size_t i = 0; i < p.count; ++i) {
    const pattern_piece& got = p.pieces[i];
    const expected_piece& want = expected[i];
    EXPECT_EQ(got.literal, want.literal) << i;
    EXPECT_EQ(got.begin, want.begin) << i;
    EXPECT_EQ(got.length, want.length) << i;
    // The directive and the value index are compared for conversions only.
    if (got.literal) continue;
    EXPECT_EQ(got.directive.letter, want.letter) << i;
    EXPECT_EQ(got.directive.left, want.left) << i;
    EXPECT_EQ(got.directive.blank, want.blank) << i;
    EXPECT_EQ(got.directive.width, want.width) << i;
    EXPECT_EQ(got.directive.precision, want.precision) << i;
    EXPECT_EQ(got.value, want.value) << i;
  }
}

// For these refusals the reported position is the percent sign that starts the conversion, not the
// character that spoils it: "a%5-d" gives 1, although the misplaced minus is at 3.
TEST(RowPattern, RefusesWhatItCannotPrintAsPrintfDoes) {
  struct refusal {
    const char* format;
    pattern_problem why;
    std::size_t at;
  };
  // The length rule counts digits and not the number they make: "%.005d" is refused for three
  // digits though it means 5, while "%99.99d" and "%-99.00s" below are taken. A repeated flag is
  // refused even with another between, as in "%0 0d". In the long row, offset 80 is where the 41st
  // conversion starts, so forty are let through.
  const refusal cases[] = {
      {"ends in %", pattern_problem::ends_inside_a_conversion, 8},
      {"%-5", pattern_problem::ends_inside_a_conversion, 0},
      {"%i", pattern_problem::unknown_conversion, 0},
      {"%u", pattern_problem::unknown_conversion, 0},
      {"%x", pattern_problem::unknown_conversion, 0},
      {"%c", pattern_problem::unknown_conversion, 0},
      {"%hd", pattern_problem::unknown_conversion, 0},
      {"%ld", pattern_problem::unknown_conversion, 0},
      {"%#X", pattern_problem::unknown_conversion, 0},
      {"%'d", pattern_problem::unknown_conversion, 0},
      {"a%5-d", pattern_problem::unknown_conversion, 1},
      {"%--5d", pattern_problem::flag_given_twice, 0},
      {"%0 0d", pattern_problem::flag_given_twice, 0},
      {"%*d", pattern_problem::star_width_or_precision, 0},
      {"%.*s", pattern_problem::star_width_or_precision, 0},
      {"%100d", pattern_problem::width_or_precision_too_long, 0},
      {"%.100s", pattern_problem::width_or_precision_too_long, 0},
      {"%.005d", pattern_problem::width_or_precision_too_long, 0},
      {"%+s", pattern_problem::number_flag_on_text, 0},
      {"% s", pattern_problem::number_flag_on_text, 0},
      {"%05s", pattern_problem::number_flag_on_text, 0},
      {"%5%", pattern_problem::percent_with_options, 0},
      {"%-%", pattern_problem::percent_with_options, 0},
      {"%.%", pattern_problem::percent_with_options, 0},
      {"%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d",
       pattern_problem::too_many_conversions, 80},
  };
  for (const refusal& c : cases) {
    const parsed_pattern p = parse_row_pattern(c.format);
    EXPECT_EQ(p.problem, c.why) << c.format;
    EXPECT_EQ(p.problem_at, c.at) << c.format;
  }
  // A NUL anywhere before the end, where printf stops: in a literal run, in
  // a conversion, behind the last one.
  const struct {
    // A view with its length given, since a plain C string would end at the very NUL being tested.
    // Here the position is that of the NUL itself, even inside a conversion: "%5.\0s" gives 3 and
    // not 0.
    std::string_view format;
    std::size_t at;
  } nuls[] = {{{"a\0b %d\n", 8}, 1}, {{"%\0d", 3}, 1}, {{"%5.\0s", 5}, 3}, {{"%d\0", 3}, 2}, {{"\0", 1}, 0}};
  for (const auto& c : nuls) {
    const parsed_pattern p = parse_row_pattern(c.format);
    // The message names the case by its offset, because a format with a NUL in it would not print
    // readably.
    EXPECT_EQ(p.problem, pattern_problem::nul_inside) << c.at;
    EXPECT_EQ(p.problem_at, c.at);
  }
  // What it does take, at the edges of the same rules.
  for (const char* taken : {"", "no conversion", "%%", "%99.99d", "%-+ 0d", "%0-X", "%.s", "%.d", "%-99.00s", "100%%"})
    EXPECT_EQ(parse_row_pattern(taken).problem, pattern_problem::none) << taken;
}

// Checks the kinds of a row's values against an already parsed format, in order and with neither
// side having any left over. A %d takes a signed word or a signed number, %X takes an unsigned
// word, and %s takes text; each mismatch has its own reason.
TEST(RowPattern, ValuesMustFitTheirConversionsOneForOne) {
  using k = value_kind;
  struct fit_case {
    const char* format;
    // May be empty, and then data() can be a null pointer, so check_values has to go by the count
    // before it reads a kind.
    std::vector<value_kind> kinds;
    value_problem why;
  };
  const fit_case cases[] = {
      {"%s %d %X", {k::text, k::signed_word, k::unsigned_word}, value_problem::none},
      {"%d %d", {k::signed_number, k::signed_word}, value_problem::none},
      {"%d", {}, value_problem::too_few_values},
      {"%d", {k::signed_word, k::signed_word}, value_problem::too_many_values},
      {"no conversion", {k::text}, value_problem::too_many_values},
      {"%d", {k::none}, value_problem::not_a_value},
      {"%s", {k::signed_word}, value_problem::number_for_text},
      {"%s", {k::unsigned_word}, value_problem::number_for_text},
      {"%d", {k::text}, value_problem::text_for_number},
      {"%X", {k::text}, value_problem::text_for_number},
      {"%X", {k::signed_word}, value_problem::signed_for_hex},
      {"%X", {k::signed_number}, value_problem::signed_for_hex},
      {"%d", {k::unsigned_word}, value_problem::unsigned_for_signed},
      // The second value is the one that does not fit.
      {"%s %s", {k::text, k::signed_word}, value_problem::number_for_text},
  };
  for (const fit_case& c : cases) {
    const parsed_pattern p = parse_row_pattern(c.format);
    // The kinds are only worth checking against a format that parsed, so a format refused here
    // ends the test.
    ASSERT_EQ(p.problem, pattern_problem::none) << c.format;
    EXPECT_EQ(check_values(p, c.kinds.data(), c.kinds.size()), c.why) << c.format;
  }
}

}  // namespace
}  // namespace kswitch

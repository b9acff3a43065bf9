// The row format parser: what it takes apart and what it refuses, and the
// values it lets a row give. What each accepted conversion prints is the
// differential check's (formatter_differential_test.cpp); that a refusal
// stops the build, with its reason, is the compile checks'
// (tests/compile_errors/).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/row_format.hpp"

namespace kswitch {
namespace {

TEST(RowFormat, TakesARowApartIntoLiteralRunsAndConversions) {
  // The row mixes plain text, flags, a width, a precision and a doubled percent sign, so that
  // offsets, options and value numbers are all checked in one parse.
  const parsed_format p = parse_row_format("%2d  % 4X  %-40.40s|%%|%.1d\n");
  ASSERT_EQ(p.problem, format_problem::none);
  // The loop below runs to p.count and indexes the expected table with it, so a wrong count must
  // end the test here, before a read past the table's ten entries.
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
  // Offsets count characters of the format, with \n as one. The pieces cover every character but
  // the one at 20: of the pair %% at 20 and 21 only the second is kept, as a literal run of its
  // own that is not joined to the bars beside it. Width 0 and precision -1 mean none was written,
  // and the last column numbers the values from 0, counting conversions and not pieces.
  const expected_piece expected[] = {
      {false, 0, 3, 'd', false, false, 2, -1, 0},  {true, 3, 2, 0, false, false, 0, -1, 0},
      {false, 5, 4, 'X', false, true, 4, -1, 1},   {true, 9, 2, 0, false, false, 0, -1, 0},
      {false, 11, 8, 's', true, false, 40, 40, 2}, {true, 19, 1, 0, false, false, 0, -1, 0},
      {true, 21, 1, 0, false, false, 0, -1, 0},    {true, 22, 1, 0, false, false, 0, -1, 0},
      {false, 23, 4, 'd', false, false, 0, 1, 3},  {true, 27, 1, 0, false, false, 0, -1, 0},
  };
  for (std::size_t i = 0; i < p.count; ++i) {
    const format_piece& got = p.pieces[i];
    const expected_piece& want = expected[i];
    EXPECT_EQ(got.literal, want.literal) << i;
    EXPECT_EQ(got.begin, want.begin) << i;
    EXPECT_EQ(got.length, want.length) << i;
    // A literal run has no directive and takes no value, so those columns are only filler in its
    // rows.
    if (got.literal) continue;
    EXPECT_EQ(got.directive.letter, want.letter) << i;
    EXPECT_EQ(got.directive.left, want.left) << i;
    EXPECT_EQ(got.directive.blank, want.blank) << i;
    EXPECT_EQ(got.directive.width, want.width) << i;
    EXPECT_EQ(got.directive.precision, want.precision) << i;
    EXPECT_EQ(got.value, want.value) << i;
  }
}

TEST(RowFormat, RefusesWhatItCannotPrintAsPrintfDoes) {
  struct refusal {
    const char* format;
    format_problem why;
    // Index of the percent sign that opens the refused conversion, not of the character that
    // spoils it: a%5-d gives 1, though the misplaced flag stands at 3.
    std::size_t at;
  };
  // Flags must come before the width, so a '-' after it is read as an unknown conversion letter.
  // In the last row forty conversions of two characters each fill positions 0 to 79, and the one
  // at 80 is the first too many.
  const refusal cases[] = {
      {"ends in %", format_problem::ends_inside_a_conversion, 8},
      {"%-5", format_problem::ends_inside_a_conversion, 0},
      {"%i", format_problem::unknown_conversion, 0},
      {"%u", format_problem::unknown_conversion, 0},
      {"%x", format_problem::unknown_conversion, 0},
      {"%c", format_problem::unknown_conversion, 0},
      {"%hd", format_problem::unknown_conversion, 0},
      {"%ld", format_problem::unknown_conversion, 0},
      {"%#X", format_problem::unknown_conversion, 0},
      {"%'d", format_problem::unknown_conversion, 0},
      {"a%5-d", format_problem::unknown_conversion, 1},
      {"%--5d", format_problem::flag_given_twice, 0},
      {"%0 0d", format_problem::flag_given_twice, 0},
      {"%*d", format_problem::star_width_or_precision, 0},
      {"%.*s", format_problem::star_width_or_precision, 0},
      {"%100d", format_problem::width_or_precision_too_long, 0},
      {"%.100s", format_problem::width_or_precision_too_long, 0},
      {"%.005d", format_problem::width_or_precision_too_long, 0},
      {"%+s", format_problem::number_flag_on_text, 0},
      {"% s", format_problem::number_flag_on_text, 0},
      {"%05s", format_problem::number_flag_on_text, 0},
      {"%5%", format_problem::percent_with_options, 0},
      {"%-%", format_problem::percent_with_options, 0},
      {"%.%", format_problem::percent_with_options, 0},
      {"%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d",
       format_problem::too_many_conversions, 80},
  };
  for (const refusal& c : cases) {
    const parsed_format p = parse_row_format(c.format);
    EXPECT_EQ(p.problem, c.why) << c.format;
    EXPECT_EQ(p.problem_at, c.at) << c.format;
  }
  // What it does take, at the edges of the same rules.
  for (const char* taken : {"", "no conversion", "%%", "%99.99d", "%-+ 0d", "%0-X", "%.s", "%.d", "%-99.00s", "100%%"})
    EXPECT_EQ(parse_row_format(taken).problem, format_problem::none) << taken;
}

// Both signed kinds fit %d, only an unsigned word fits %X, and only text fits %s. No kind is
// converted to suit a letter, so an unsigned word is refused for %d even though its values would
// fit an int.
TEST(RowFormat, ValuesMustFitTheirConversionsOneForOne) {
  using k = value_kind;
  struct fit_case {
    const char* format;
    std::vector<value_kind> kinds;
    value_problem why;
  };
  // Too few and too many are judged against the conversions alone: a format with none of them
  // refuses even one value.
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
    const parsed_format p = parse_row_format(c.format);
    // The value check needs a parsed format; a refused one here would be a mistake in the table,
    // and ends the test instead of giving a misleading result.
    ASSERT_EQ(p.problem, format_problem::none) << c.format;
    // For the row without values data() may be null, so the count of 0 has to be respected before
    // any kind is read.
    EXPECT_EQ(check_values(p, c.kinds.data(), c.kinds.size()), c.why) << c.format;
  }
}

}  // namespace
}  // namespace kswitch

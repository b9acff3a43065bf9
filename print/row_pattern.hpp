// A row's format string, taken apart while the code is compiled: the
// literal runs between its conversions, and each conversion's flags, width,
// precision and letter. The printer (printer.hpp) turns each part into the
// code that writes it; nothing reads a format while the tool runs.
//
// The formats are those of the C library's printf, as far as the report
// needs them and a little beyond:
//   %d  a signed number           flags - + blank 0, width, precision
//   %X  an unsigned number in upper-case hexadecimal, the same flags (+ and
//       blank add nothing to an unsigned number)
//   %s  a text                    flag -, width, precision
//   %%  a percent sign            nothing else
// Widths and precisions have one or two digits; each flag is given once.
// A format holds no NUL before its end: printf would stop there, and the
// printer, which copies the literal runs whole, would not. Anything else in
// a format is refused with a reason (pattern_problem), and the printer makes
// that reason the compile error.
#pragma once

#include <cstddef>
#include <string_view>

namespace kswitch {

// A format string as a template argument: out.line<"nchans = %d\n">(h.nchans).
template <std::size_t N>
struct row_pattern {
  char text[N] = {};

  consteval row_pattern(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// One conversion of a format, as the C library reads it.
struct conversion {
  char letter = 0;     // 'd', 'X' or 's'
  bool left = false;   // '-': aligned left, padded on the right
  bool plus = false;   // '+': a sign before every signed number
  bool blank = false;  // ' ': a blank where a signed number has no sign
  bool zero = false;   // '0': padded with zeros after the sign, unless '-' or a precision is given
  int width = 0;       // the fewest characters written; 0 when none is given
  int precision = -1;  // a text's most characters, a number's fewest digits; -1 when none is given
};

// Why a format is refused.
enum class pattern_problem {
  none,
  ends_inside_a_conversion,
  unknown_conversion,  // not d, X, s or %: i, u, x, c, a length such as h or l, a flag such as #
  flag_given_twice,
  star_width_or_precision,
  width_or_precision_too_long,  // three digits or more
  number_flag_on_text,          // +, blank or 0 with %s
  percent_with_options,         // %% with a flag, width or precision
  too_many_conversions,
  nul_inside,  // a NUL before the format's end
};

// One part of a format: a run of literal characters, or a conversion.
struct pattern_piece {
  bool literal = true;
  std::size_t begin = 0;  // a literal run: where it starts in the format, and its length
  std::size_t length = 0;
  conversion directive{};  // a conversion: its letter, flags, width and precision
  std::size_t value = 0;   // a conversion: which of the row's values it prints, from 0
};

// A whole format taken apart, or the first reason it is refused and where.
struct parsed_pattern {
  static constexpr std::size_t most_pieces = 40;
  pattern_piece pieces[most_pieces] = {};
  std::size_t count = 0;        // pieces
  std::size_t conversions = 0;  // values the format takes
  pattern_problem problem = pattern_problem::none;
  std::size_t problem_at = 0;  // the offset in the format where the refused part starts
};

constexpr parsed_pattern parse_row_pattern(std::string_view format) {
  parsed_pattern parsed;
  const auto refuse = [&](pattern_problem why, std::size_t at) {
    parsed.problem = why;
    parsed.problem_at = at;
    return parsed;
  };
  const auto add = [&](const pattern_piece& piece) {
    if (parsed.count == parsed_pattern::most_pieces) return false;
    parsed.pieces[parsed.count++] = piece;
    return true;
  };
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  if (const std::size_t nul = format.find('\0'); nul != std::string_view::npos)
    return refuse(pattern_problem::nul_inside, nul);

  std::size_t at = 0;
  while (at < format.size()) {
    const std::size_t start = at;
    if (format[at] != '%') {
      while (at < format.size() && format[at] != '%') ++at;
      if (!add({true, start, at - start, {}, 0})) return refuse(pattern_problem::too_many_conversions, start);
      continue;
    }
    ++at;  // past '%'
    conversion c;
    bool any_option = false;
    for (; at < format.size(); ++at) {
      bool* flag = format[at] == '-'   ? &c.left
                   : format[at] == '+' ? &c.plus
                   : format[at] == ' ' ? &c.blank
                   : format[at] == '0' ? &c.zero
                                       : nullptr;
      if (flag == nullptr) break;
      if (*flag) return refuse(pattern_problem::flag_given_twice, start);
      *flag = true;
      any_option = true;
    }
    // A width and a precision of one or two digits each.
    const auto read_number = [&](int& into) {
      std::size_t digits = 0;
      into = 0;
      while (at < format.size() && is_digit(format[at])) {
        into = into * 10 + (format[at] - '0');
        ++at;
        ++digits;
      }
      return digits;
    };
    if (at < format.size() && format[at] == '*') return refuse(pattern_problem::star_width_or_precision, start);
    if (read_number(c.width) > 2) return refuse(pattern_problem::width_or_precision_too_long, start);
    any_option = any_option || c.width != 0;
    if (at < format.size() && format[at] == '.') {
      ++at;
      if (at < format.size() && format[at] == '*') return refuse(pattern_problem::star_width_or_precision, start);
      if (read_number(c.precision) > 2) return refuse(pattern_problem::width_or_precision_too_long, start);
      any_option = true;
    }
    if (at == format.size()) return refuse(pattern_problem::ends_inside_a_conversion, start);
    c.letter = format[at++];
    if (c.letter == '%') {
      if (any_option) return refuse(pattern_problem::percent_with_options, start);
      // A percent sign is a literal run of its own: the second '%'.
      if (!add({true, at - 1, 1, {}, 0})) return refuse(pattern_problem::too_many_conversions, start);
      continue;
    }
    if (c.letter != 'd' && c.letter != 'X' && c.letter != 's')
      return refuse(pattern_problem::unknown_conversion, start);
    if (c.letter == 's' && (c.plus || c.blank || c.zero)) return refuse(pattern_problem::number_flag_on_text, start);
    if (!add({false, start, at - start, c, parsed.conversions++}))
      return refuse(pattern_problem::too_many_conversions, start);
  }
  return parsed;
}

// What a row's value is to the format: a text of the file (at most so many
// characters), a 16-bit word of either kind, or a number of the tool's own
// (a line, library or menu number). Anything else is no value at all.
enum class value_kind { none, text, signed_word, unsigned_word, signed_number };

// Why a row's values do not fit its format.
enum class value_problem {
  none,
  too_few_values,
  too_many_values,
  not_a_value,          // a type the printer does not print
  number_for_text,      // a word or number for %s
  text_for_number,      // a text for %d or %X
  signed_for_hex,       // a signed word or number for %X
  unsigned_for_signed,  // the unsigned word for %d
};

constexpr value_problem check_values(const parsed_pattern& parsed, const value_kind* kinds, std::size_t count) {
  if (count < parsed.conversions) return value_problem::too_few_values;
  if (count > parsed.conversions) return value_problem::too_many_values;
  for (std::size_t p = 0; p < parsed.count; ++p) {
    const pattern_piece& piece = parsed.pieces[p];
    if (piece.literal) continue;
    const value_kind kind = kinds[piece.value];
    if (kind == value_kind::none) return value_problem::not_a_value;
    const bool text = kind == value_kind::text;
    switch (piece.directive.letter) {
      case 's':
        if (!text) return value_problem::number_for_text;
        break;
      case 'd':
        if (text) return value_problem::text_for_number;
        if (kind == value_kind::unsigned_word) return value_problem::unsigned_for_signed;
        break;
      default:  // 'X'
        if (text) return value_problem::text_for_number;
        if (kind != value_kind::unsigned_word) return value_problem::signed_for_hex;
        break;
    }
  }
  return value_problem::none;
}

}  // namespace kswitch

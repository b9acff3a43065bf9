// Prints rows of the report into an out_buffer: one call per row, with the
// row's format string as its template argument,
//
//   out.line<"%2d  % 4X  %-40.40s\n">(i, h.addr[i], h.modem_init[i]);
//
// The format is taken apart while the code is compiled (row_pattern.hpp),
// and each of its pieces becomes the code that writes it: a literal run is
// a copy of known size, a conversion a call of its writer
// (conversions.hpp) with its flags, width and precision fixed. A format the
// printer cannot print exactly as printf does, or values that do not fit
// it, are compile errors that say why. The values are the file's fields as
// they are declared (a text<N>, a signed or the unsigned word) and the
// tool's own numbers (int).
//
// Code that prints rows may take its printer as a template argument: the
// size counter below runs the same rows while the code is compiled and adds
// up the longest each can be, which is how the report's size is known.
#pragma once

#include <algorithm>
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "format/layout.hpp"
#include "print/conversions.hpp"
#include "print/out_buffer.hpp"
#include "print/row_pattern.hpp"

namespace kswitch {

namespace printing {

template <class T>
struct value_traits {
  static constexpr value_kind kind = value_kind::none;
  static constexpr std::size_t width = 0;
};
template <std::size_t N>
struct value_traits<text<N>> {
  static constexpr value_kind kind = value_kind::text;
  static constexpr std::size_t width = N;
};
template <>
struct value_traits<le_i16> {
  static constexpr value_kind kind = value_kind::signed_word;
  static constexpr std::size_t width = 0;
};
template <>
struct value_traits<le_u16> {
  static constexpr value_kind kind = value_kind::unsigned_word;
  static constexpr std::size_t width = 0;
};
template <>
struct value_traits<int> {
  static constexpr value_kind kind = value_kind::signed_number;
  static constexpr std::size_t width = 0;
};

template <row_pattern F>
inline constexpr parsed_pattern parsed_of = parse_row_pattern(F.view());

// The kinds and widths of a row's values, with one more entry so that a row
// without values has arrays too.
template <class... Values>
inline constexpr value_kind kinds_of[sizeof...(Values) + 1] = {value_traits<Values>::kind..., value_kind::none};
template <class... Values>
inline constexpr std::size_t widths_of[sizeof...(Values) + 1] = {value_traits<Values>::width..., 0};

// How many bytes a row writes at most, and how far past its start its
// writers may reach (a field's copy of fixed size beyond its text).
struct row_size {
  std::size_t most = 0;
  std::size_t reach = 0;
};

template <row_pattern F, class... Values>
constexpr row_size size_of_row() {
  const parsed_pattern& parsed = parsed_of<F>;
  row_size size;
  std::size_t overshoot = 0;
  for (std::size_t p = 0; p < parsed.count; ++p) {
    const pattern_piece& piece = parsed.pieces[p];
    if (piece.literal) {
      size.most += piece.length;
      continue;
    }
    const value_kind kind = kinds_of<Values...>[piece.value];
    const std::size_t width = widths_of<Values...>[piece.value];
    size.most += conversions::most_written(piece.directive, kind, width);
    if (kind == value_kind::text) overshoot = std::max(overshoot, conversions::field_reach(piece.directive, width));
  }
  size.reach = size.most + overshoot;
  return size;
}

// The most bytes a row writes with these numbers of the tool's own (a
// line, library or menu number, known while the report's size is worked
// out), whatever the file's fields hold: each field counts at its widest.
template <class Value>
constexpr int tool_number(const Value&) {
  return 0;
}
constexpr int tool_number(int number) { return number; }

template <row_pattern F, class... Values>
constexpr std::size_t most_with_numbers(const Values&... values) {
  const parsed_pattern& parsed = parsed_of<F>;
  const int numbers[] = {tool_number(values)..., 0};
  std::size_t most = 0;
  for (std::size_t p = 0; p < parsed.count; ++p) {
    const pattern_piece& piece = parsed.pieces[p];
    const value_kind kind = piece.literal ? value_kind::none : kinds_of<Values...>[piece.value];
    most += piece.literal ? piece.length
            : kind == value_kind::signed_number
                ? conversions::signed_length(piece.directive, numbers[piece.value])
                : conversions::most_written(piece.directive, kind, widths_of<Values...>[piece.value]);
  }
  return most;
}

// Whether a row prints exactly as printf prints it. Each reason it does not
// stops the build here, said once for every printer.
template <row_pattern F, class... Values>
consteval bool printable() {
  constexpr parsed_pattern parsed = parsed_of<F>;
  static_assert(parsed.problem != pattern_problem::ends_inside_a_conversion,
                "the row's format ends inside a conversion: a '%' with no letter after it");
  static_assert(parsed.problem != pattern_problem::unknown_conversion,
                "the row's format has a conversion the printer does not print exactly as printf: it knows %d, "
                "%X, %s and %%, with the flags - + blank 0, and no length such as h or l");
  static_assert(parsed.problem != pattern_problem::flag_given_twice,
                "the row's format gives one flag twice in a conversion");
  static_assert(parsed.problem != pattern_problem::star_width_or_precision,
                "the row's format takes a width or precision from its values ('*'): give it in the format");
  static_assert(parsed.problem != pattern_problem::width_or_precision_too_long,
                "the row's format has a width or precision of more than two digits");
  static_assert(parsed.problem != pattern_problem::number_flag_on_text,
                "the row's format gives %s a flag for numbers (+, blank or 0)");
  static_assert(parsed.problem != pattern_problem::percent_with_options,
                "the row's format gives %% a flag, width or precision");
  static_assert(parsed.problem != pattern_problem::too_many_conversions,
                "the row's format has more pieces than the printer takes apart: split the row");
  static_assert(parsed.problem != pattern_problem::nul_inside,
                "the row's format holds a NUL before its end, where printf would stop printing: end the row there");
  if constexpr (parsed.problem != pattern_problem::none) {
    return false;
  } else {
    constexpr value_problem fit = check_values(parsed, kinds_of<Values...>, sizeof...(Values));
    static_assert(fit != value_problem::too_few_values, "the row gives fewer values than its format has conversions");
    static_assert(fit != value_problem::too_many_values, "the row gives more values than its format has conversions");
    static_assert(fit != value_problem::not_a_value,
                  "the row gives a value the printer does not print: a text<N> of the file, an le_i16 or le_u16 "
                  "word, or an int");
    static_assert(fit != value_problem::number_for_text, "the row gives a word or number for %s");
    static_assert(fit != value_problem::text_for_number, "the row gives a text for %d or %X");
    static_assert(fit != value_problem::signed_for_hex,
                  "the row gives a signed word or number for %X, which prints unsigned numbers");
    static_assert(fit != value_problem::unsigned_for_signed,
                  "the row gives the unsigned word for %d, which prints signed numbers: print it with %X");
    return fit == value_problem::none;
  }
}

// One piece of a row: a literal run, or the conversion of the value it
// names among the row's values.
template <pattern_piece Piece, row_pattern F, class Tuple>
KSWITCH_INLINE char* put_piece(char* out, const Tuple& values) {
  if constexpr (Piece.literal) {
    std::memcpy(out, F.text + Piece.begin, Piece.length);
    return out + Piece.length;
  } else {
    const auto& value = std::get<Piece.value>(values);
    using Value = std::remove_cvref_t<decltype(value)>;
    if constexpr (value_traits<Value>::kind == value_kind::text) {
      return conversions::put_field(out, Piece.directive, value.c);
    } else if constexpr (value_traits<Value>::kind == value_kind::unsigned_word) {
      return conversions::put_hex(out, Piece.directive, value.value());
    } else if constexpr (value_traits<Value>::kind == value_kind::signed_word) {
      return conversions::put_signed(out, Piece.directive, value.value());
    } else {
      return conversions::put_signed(out, Piece.directive, value);
    }
  }
}

template <row_pattern F, class Tuple, std::size_t... P>
KSWITCH_INLINE char* put_pieces(char* out, const Tuple& values, std::index_sequence<P...>) {
  ((out = put_piece<parsed_of<F>.pieces[P], F>(out, values)), ...);
  return out;
}

template <row_pattern F, class... Values>
KSWITCH_INLINE char* put_row(char* out, const Values&... values) {
  return put_pieces<F>(out, std::tie(values...), std::make_index_sequence<parsed_of<F>.count>{});
}

}  // namespace printing

class printer {
 public:
  explicit printer(out_buffer& out) : out_(out) {}

  // One row of the report: the format string exactly as the report's row
  // gives it, with the fields it names.
  template <row_pattern F, class... Values>
  void line(const Values&... values) {
    if constexpr (printing::printable<F, Values...>()) write<F>(values...);
  }

 private:
  template <row_pattern F, class... Values>
  void write(const Values&... values) {
    constexpr printing::row_size size = printing::size_of_row<F, Values...>();
    if (out_.has_room(size.reach)) {
      out_.wrote_to(printing::put_row<F>(out_.at(), values...));
    } else {
      // Near the end of the memory: the row is written aside, and what
      // fits of it is kept.
      char row[size.reach];
      out_.append(row, std::size_t(printing::put_row<F>(row, values...) - row));
    }
  }

  out_buffer& out_;
};

// A printer that writes nothing and adds up the most bytes each row can
// write: every field of the file at its widest, the tool's own numbers as
// they are. Run over the rows in a constant expression, it gives the longest
// text they can make while the code is compiled.
class size_counter {
 public:
  template <row_pattern F, class... Values>
  constexpr void line(const Values&... values) {
    if constexpr (printing::printable<F, Values...>()) most_ += printing::most_with_numbers<F>(values...);
  }
  constexpr std::size_t most() const { return most_; }

 private:
  std::size_t most_ = 0;
};

}  // namespace kswitch

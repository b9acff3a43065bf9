// What one conversion of a row writes, as the C library's printf writes it:
// a signed number through %d, an unsigned one through %X, a text through %s,
// each with its flags, width and precision. The printer calls these with
// conversions fixed when the code is compiled, so the compiler folds every
// test on them away; the differential check calls them with every
// conversion the format parser accepts and holds each against snprintf.
//
// Each writes at out, which must have room for most_written() bytes (a
// field's writer for field_reach()), and returns the end of what it wrote.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "print/row_pattern.hpp"

namespace kswitch::conversions {

#if defined(__GNUC__)
#define KSWITCH_INLINE [[gnu::always_inline]] inline
#else
#define KSWITCH_INLINE inline
#endif

// The most characters a conversion writes for a value of this kind: digits
// (or a text's characters), sign and padding. A text's most is its field's
// width, or the precision when that is less.
constexpr std::size_t most_written(const conversion& c, value_kind kind, std::size_t text_width) {
  std::size_t body = 0;
  const std::size_t precision = c.precision < 0 ? 0 : std::size_t(c.precision);
  switch (kind) {
    case value_kind::text:
      body = c.precision < 0 ? text_width : std::min(text_width, precision);
      break;
    case value_kind::unsigned_word:
      body = std::max<std::size_t>(4, precision);  // FFFF
      break;
    case value_kind::signed_word:
      body = 1 + std::max<std::size_t>(5, precision);  // -32768
      break;
    case value_kind::signed_number:
      body = 1 + std::max<std::size_t>(10, precision);  // -2147483648
      break;
    case value_kind::none:
      break;
  }
  return std::max(body, std::size_t(c.width));
}

namespace detail {

// "00" to "99", each pair of digits at twice its value.
struct digit_pairs {
  char at[200];
  constexpr digit_pairs() : at() {
    for (std::size_t i = 0; i < 100; ++i) {
      at[2 * i] = char('0' + i / 10);
      at[2 * i + 1] = char('0' + i % 10);
    }
  }
};
inline constexpr digit_pairs two_digits;

KSWITCH_INLINE constexpr std::size_t decimal_digits(unsigned v) {
  std::size_t n = 1;
  while (v >= 10000) {
    v /= 10000;
    n += 4;
  }
  return n + (v >= 10 ? 1 : 0) + (v >= 100 ? 1 : 0) + (v >= 1000 ? 1 : 0);
}

// The n digits of v, the last at end - 1.
KSWITCH_INLINE void put_decimal_digits(char* end, unsigned v) {
  while (v >= 100) {
    const unsigned pair = v % 100;
    v /= 100;
    end -= 2;
    std::memcpy(end, two_digits.at + 2 * std::size_t(pair), 2);
  }
  if (v >= 10) {
    std::memcpy(end - 2, two_digits.at + 2 * std::size_t(v), 2);
  } else {
    end[-1] = char('0' + v);
  }
}

KSWITCH_INLINE std::size_t hex_digits(unsigned v) {
  std::size_t n = 1;
  while (v >= 16) {
    v >>= 4;
    ++n;
  }
  return n;
}

KSWITCH_INLINE void put_hex_digits(char* end, unsigned v) {
  do {
    *--end = "0123456789ABCDEF"[v & 0xFu];
    v >>= 4;
  } while (v != 0);
}

// The padding, sign and leading zeros around n digits, as printf places
// them; the digits themselves go where the returned pointer says, and end
// at the second pointer.
struct number_frame {
  char* digits_end;
  char* end;
};

// Counted in size_t, so that every count is plainly at most the width or
// the precision, which the compiler then sees as well.
KSWITCH_INLINE number_frame frame_number(char* out, const conversion& c, char sign, std::size_t digits) {
  const std::size_t width = std::size_t(c.width);
  const std::size_t precision = c.precision < 0 ? 0 : std::size_t(c.precision);
  std::size_t zeros = precision > digits ? precision - digits : 0;
  const std::size_t body = (sign != '\0' ? 1 : 0) + zeros + digits;
  std::size_t pad = width > body ? width - body : 0;
  const bool zero_padded = c.zero && !c.left && c.precision < 0;
  if (zero_padded) {
    zeros += pad;
    pad = 0;
  }
  if (!c.left) {
    std::memset(out, ' ', pad);
    out += pad;
  }
  if (sign != '\0') *out++ = sign;
  std::memset(out, '0', zeros);
  out += zeros + digits;
  char* const digits_end = out;
  if (c.left) {
    std::memset(out, ' ', pad);
    out += pad;
  }
  return {digits_end, out};
}

}  // namespace detail

// How many characters %d writes for this value: the count the report's
// size is worked out with, for the tool's own numbers, which are known while
// the code is compiled.
constexpr std::size_t signed_length(const conversion& c, int value) {
  const unsigned magnitude = value < 0 ? 0u - unsigned(value) : unsigned(value);
  const std::size_t sign = value < 0 || c.plus || c.blank ? 1 : 0;
  const std::size_t digits = magnitude == 0 && c.precision == 0 ? 0 : detail::decimal_digits(magnitude);
  const std::size_t precision = c.precision < 0 ? 0 : std::size_t(c.precision);
  return std::max(std::size_t(c.width), sign + std::max(precision, digits));
}

// %d: a signed number.
KSWITCH_INLINE char* put_signed(char* out, const conversion& c, int value) {
  const unsigned magnitude = value < 0 ? 0u - unsigned(value) : unsigned(value);
  const char sign = value < 0 ? '-' : c.plus ? '+' : c.blank ? ' ' : '\0';
  // A precision of 0 writes no digit for 0.
  const std::size_t digits = magnitude == 0 && c.precision == 0 ? 0 : detail::decimal_digits(magnitude);
  const detail::number_frame f = detail::frame_number(out, c, sign, digits);
  if (digits != 0) detail::put_decimal_digits(f.digits_end, magnitude);
  return f.end;
}

// %X: an unsigned number; + and blank add nothing to it.
KSWITCH_INLINE char* put_hex(char* out, const conversion& c, unsigned value) {
  const std::size_t digits = value == 0 && c.precision == 0 ? 0 : detail::hex_digits(value);
  const detail::number_frame f = detail::frame_number(out, c, '\0', digits);
  if (digits != 0) detail::put_hex_digits(f.digits_end, value);
  return f.end;
}

// How far past out put_field may write: its own characters and padding,
// and behind them bytes that the next piece of the row overwrites.
constexpr std::size_t field_reach(const conversion& c, std::size_t width) { return width + std::size_t(c.width); }

// The characters of a fixed-width field of the file, up to its first NUL
// or its end.
KSWITCH_INLINE std::size_t field_length(const char* field, std::size_t width) {
  if (field[0] == '\0') return 0;  // most texts of most boards: no call for them
  const void* nul = std::memchr(field, '\0', width);
  return nul == nullptr ? width : std::size_t(static_cast<const char*>(nul) - field);
}
template <std::size_t N>
KSWITCH_INLINE std::size_t field_length(const char (&field)[N]) {
  return field_length(field, N);
}

// %s of a fixed-width field: its characters up to the first NUL, cut to
// the precision and padded with blanks to the width, written with copies
// whose sizes are known when the code is compiled (the whole field, the
// whole width) instead of copies as long as the text. Those may write up to field_reach() bytes past out; only the
// bytes up to the returned end are the conversion's. No byte is read past
// the field.
template <std::size_t N>
KSWITCH_INLINE char* put_field(char* out, const conversion& c, const char (&field)[N]) {
  std::size_t size = field_length(field);
  if (c.precision >= 0 && size > std::size_t(c.precision)) size = std::size_t(c.precision);
  const std::size_t width = std::size_t(c.width);
  if (width == 0) {
    std::memcpy(out, field, N);
    return out + size;
  }
  const std::size_t pad = width > size ? width - size : 0;
  if (c.left) {
    std::memcpy(out, field, N);
    std::memset(out + size, ' ', width);
  } else {
    std::memset(out, ' ', width);
    std::memcpy(out + pad, field, N);
  }
  return out + size + pad;
}

}  // namespace kswitch::conversions

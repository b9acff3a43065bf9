// A JSON value as a document gives it, read (parse.hpp) and not yet checked
// (check.hpp): objects keep every member in document order, repeated keys
// included, so that the check can name them, and numbers keep their text as
// written, so that the check reads them as written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kswitch::document {

struct value {
  enum class type : unsigned char { null, boolean, number, string, array, object };
  type is = type::null;
  // A number, as its text says it: whole or not, and when whole, its value
  // if that lies within 64 bits (huge: beyond them, either way).
  bool whole = false;
  bool huge = false;
  std::int64_t integer = 0;
  std::string text;               // a string, or a number as written
  std::vector<value> items;       // an array's, or an object's members' values
  std::vector<std::string> keys;  // an object's members' keys, one for each item
};

// What a number's text says of it: whole only when the text is (2400.0,
// 2.4e3 and 1e400 are; 2.99999999999999999 and 1e-400 are not), and its
// value within 64 bits. Linear in the text, whatever its exponent.
struct decimal {
  bool whole = false;
  bool huge = false;
  std::int64_t integer = 0;
};
decimal read_decimal(std::string_view written);

}  // namespace kswitch::document

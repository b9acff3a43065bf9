// What can be wrong with a document: each kind of problem as a record of
// what it carries, beside its words. The words are one line, in which each
// %s is one of the record's values in order; a value from the document (a
// number as written, a character, a key, the parser's excerpt) is shown
// escaped and cut (print/shown.hpp), so that a problem is one line that
// says what it says. Every line is said after the path of the member it is
// about (libraries[3].lib_name), or the document's name for the document
// as a whole, and ": ".
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "members.hpp"
#include "value.hpp"

namespace kswitch::document {

namespace problems {

// Outside text, shown when said; and the tool's own words and numbers.
struct outside {
  std::string_view text;
};
std::string said_value(outside text);
inline std::string said_value(std::string_view own) { return std::string(own); }
std::string said_value(long long number);
inline std::string said_value(std::size_t number) { return said_value((long long)number); }
inline std::string said_value(int number) { return said_value((long long)number); }
// The kind of a value the document gives, and of one a member wants.
std::string said_value(value::type found);
std::string said_value(kind wanted);

template <class... Values>
std::array<std::string, sizeof...(Values)> values_of(const Values&... v) {
  return {said_value(v)...};
}

// ---- Reading the JSON ----------------------------------------------------------

struct not_json {
  static constexpr char words[] = "line %s, column %s: not JSON: %s\n";
  std::size_t line = 0, column = 0;  // where the parser stopped, both from 1, the column in characters
  std::string parser_words;          // the parser's own words
  bool has_excerpt = false;          // and the text it read last, from the document
  std::string excerpt;
  std::string parser_words_after;  // the parser's words after it
  std::array<std::string, 3> values() const;
};
struct too_deep {
  static constexpr char words[] = "nested deeper than any document is\n";
  static std::array<std::string, 0> values() { return {}; }
};
struct too_many_values {
  static constexpr char words[] = "holds more values than any document does\n";
  static std::array<std::string, 0> values() { return {}; }
};

// ---- Checking it against the members -------------------------------------------

struct not_a_document {
  static constexpr char words[] = "%s, where a document is an object\n";
  value::type found;
  std::array<std::string, 1> values() const { return values_of(found); }
};
struct wrong_format {
  static constexpr char words[] = "%s, where this tool's documents say kirwel.dat\n";
  value::type found;
  std::string text;  // when found is a text
  std::array<std::string, 1> values() const;
};
struct wrong_version {
  static constexpr char words[] = "%s, where this tool reads version %s (print the board again with --json)\n";
  value::type found;
  std::string written;  // when found is a number
  std::array<std::string, 2> values() const;
};
struct missing {
  static constexpr char words[] = "missing\n";
  static std::array<std::string, 0> values() { return {}; }
};
struct unknown_member {
  static constexpr char words[] = "no such member; the members here are %s\n";
  std::span<const member> here;
  std::array<std::string, 1> values() const;
};
struct given_twice {
  static constexpr char words[] = "given twice\n";
  static std::array<std::string, 0> values() { return {}; }
};
struct wrong_type {
  static constexpr char words[] = "%s, where %s belongs\n";
  value::type found;
  kind wanted;
  std::array<std::string, 2> values() const { return values_of(found, wanted); }
};
struct not_whole {
  static constexpr char words[] = "%s is not a whole number\n";
  std::string written;
  std::array<std::string, 1> values() const { return values_of(outside{written}); }
};
struct out_of_range {
  static constexpr char words[] = "%s is outside %s to %s\n";
  std::string written;
  range numbers;
  std::array<std::string, 3> values() const { return values_of(outside{written}, numbers.lowest, numbers.highest); }
};
struct wrong_number {
  static constexpr char words[] = "%s, where this item is number %s\n";
  std::string written;
  int own;
  std::array<std::string, 2> values() const { return values_of(outside{written}, own); }
};
struct wrong_length {
  static constexpr char words[] = "an array of %s, where the board has %s\n";
  std::size_t given, wanted;
  std::array<std::string, 2> values() const { return values_of(given, wanted); }
};
struct too_long {
  static constexpr char words[] = "%s bytes, the field holds %s\n";
  std::size_t bytes, holds;
  std::array<std::string, 2> values() const { return values_of(bytes, holds); }
};
struct no_room_for_nul {
  static constexpr char words[] = "%s bytes, the field holds %s and the NUL that ends them\n";
  std::size_t bytes, holds;
  std::array<std::string, 2> values() const { return values_of(bytes, holds); }
};
// A text as wide as its field, which only the text the board holds there
// may be: the check names it when the document is refused for other
// problems too, and the board's rule (check.hpp) when the board holds
// another.
struct fills_field {
  static constexpr char words[] =
      "%s bytes, the field holds %s and the NUL that ends them (or the text kirwel.dat holds there)\n";
  std::size_t bytes, holds;
  std::array<std::string, 2> values() const { return values_of(bytes, holds); }
};
// The characters of a text that code page 437 has no byte for, said once
// for the text: the first, and how many more.
struct no_byte {
  static constexpr char words[] = "'%s' (U+%s) has no code page 437 byte\n";
  std::string character;  // as UTF-8
  char32_t code;
  std::array<std::string, 2> values() const;
};
struct no_bytes {
  static constexpr char words[] = "%s characters have no code page 437 byte, the first '%s' (U+%s)\n";
  std::size_t count;
  std::string character;  // the first, as UTF-8
  char32_t code;
  std::array<std::string, 3> values() const;
};
struct nul_in_text {
  static constexpr char words[] = "a NUL (code 0) cannot be stored inside a text\n";
  static std::array<std::string, 0> values() { return {}; }
};
struct not_a_digest {
  static constexpr char words[] = "not a SHA-256: 64 hexadecimal digits in lower case\n";
  static std::array<std::string, 0> values() { return {}; }
};

}  // namespace problems

// One problem: the member it is about, as the document names it (empty for
// the document as a whole), and what is wrong there.
struct problem {
  std::string path;
  std::variant<problems::not_json, problems::too_deep, problems::too_many_values, problems::not_a_document,
               problems::wrong_format, problems::wrong_version, problems::missing, problems::unknown_member,
               problems::given_twice, problems::wrong_type, problems::not_whole, problems::out_of_range,
               problems::wrong_number, problems::wrong_length, problems::too_long, problems::no_room_for_nul,
               problems::fills_field, problems::no_byte, problems::no_bytes, problems::nul_in_text,
               problems::not_a_digest>
      what;
};

// The problem as one line, its line end included: the member's path (or
// document_name, for the document as a whole), ": " and its words with its
// values. The path and the name come from outside, and are shown escaped.
std::string said(const problem& p, std::string_view document_name);

}  // namespace kswitch::document

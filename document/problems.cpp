/*
 * Turns a problem record into the line a user reads. said() starts the line with the path or the
 * document's name, then visits the record, asks it for its values() and puts them one after
 * another where its words have %s. The values() here and in the header go through the said_value()
 * overloads, where text from the document is wrapped in outside so that it gets escaped.
 */
#include "problems.hpp"

#include <cstdio>
#include <tuple>

#include "print/shown.hpp"

namespace kswitch::document {

namespace problems {

namespace {

// How many values a problem's words take.
constexpr std::size_t conversions_in(std::string_view words) {
  // The bound i + 1 < size keeps empty words from wrapping around. Only the pair %s counts; a lone
  // % is plain text, as it is in said().
  std::size_t n = 0;
  for (std::size_t i = 0; i + 1 < words.size(); ++i)
    if (words[i] == '%' && words[i + 1] == 's') ++n;
  return n;
}

std::string code_point(char32_t c) {
  char hex[16];
  // Four digits at least, more when needed: 0xE9 gives 00E9, 0x1F600 gives 1F600.
  const int n = std::snprintf(hex, sizeof hex, "%04lX", static_cast<unsigned long>(c));
  return std::string(hex, n > 0 ? std::size_t(n) : 0);
}

}  // namespace

std::string said_value(outside text) { return shown(text.text); }

std::string said_value(long long number) { return std::to_string(number); }

std::string said_value(value::type found) {
  switch (found) {
    case value::type::null:
      return "null";
    case value::type::boolean:
      return "true or false";
    case value::type::number:
      return "a number";
    case value::type::string:
      return "a text";
    case value::type::array:
      return "an array";
    case value::type::object:
      return "an object";
  }
  return "";
}

// Answers through the value::type overload, so that wrong_type names the found and the wanted type
// in the same words.
std::string said_value(kind wanted) {
  switch (wanted) {
    case kind::text:
    case kind::full_text:
    case kind::password:
    case kind::document_of:
    case kind::file_digest:
      return said_value(value::type::string);
    case kind::signed_word:
    case kind::unsigned_word:
    case kind::number:
    case kind::document_version:
    case kind::file_size:
      return said_value(value::type::number);
    case kind::object:
      return said_value(value::type::object);
    case kind::objects:
    case kind::texts:
      return said_value(value::type::array);
  }
  return "";
}

std::array<std::string, 3> not_json::values() const {
  std::string words = parser_words;
  // Only the excerpt is escaped; the parser's words around it are added as they are.
  if (has_excerpt) words.append("'").append(shown(excerpt)).append("'");
  words += parser_words_after;
  return values_of(line, column, words);
}

std::array<std::string, 1> wrong_format::values() const {
  if (found == value::type::string) return {"\"" + shown(text) + "\""};
  return values_of(found);
}

std::array<std::string, 2> wrong_version::values() const {
  if (found == value::type::number) return values_of(outside{written}, version);
  return values_of(found, version);
}

std::array<std::string, 1> unknown_member::values() const {
  std::string names;
  for (const member& m : here) names.append(names.empty() ? "" : ", ").append(m.key);
  return {names};
}

std::array<std::string, 2> no_byte::values() const { return values_of(outside{character}, code_point(code)); }

std::array<std::string, 3> no_bytes::values() const { return values_of(count, outside{character}, code_point(code)); }

}  // namespace problems

std::string said(const problem& p, std::string_view document_name) {
  std::string line = shown(p.path.empty() ? document_name : std::string_view(p.path));
  line += ": ";
  std::visit(
      [&line](const auto& what) {
        using kind_of_problem = std::remove_cvref_t<decltype(what)>;
        const auto values = what.values();
        // This also bounds values[next++] below: a record whose words and values differ in number
        // does not compile.
        static_assert(problems::conversions_in(kind_of_problem::words) == std::tuple_size_v<decltype(values)>,
                      "a problem's words take as many values as it gives");
        std::size_t next = 0;
        for (const char* w = kind_of_problem::words; *w != '\0'; ++w) {
          if (w[0] == '%' && w[1] == 's') {
            line += values[next++];
            // Steps over the s, the loop over the %. Inserted values are never scanned, so a %s
            // inside one stays as it is.
            ++w;
          } else {
            line += *w;
          }
        }
      },
      p.what);
  return line;
}

}  // namespace kswitch::document

// The configuration as one JSON document, for scripts and for --apply: every
// field of the file in the file's groups (document/members.hpp), texts decoded
// from code page 437 to UTF-8, and the size and SHA-256 of the file it was
// printed from.
#pragma once

#include <cstddef>
#include <string>

#include "format/layout.hpp"
#include "format/sha256.hpp"
#include "members.hpp"
#include "print/out_buffer.hpp"

namespace kswitch {

namespace document {

// The most bytes each member of the table takes as json_printer lays it out
// (json_printer.hpp): on a line of its own after two blanks for each level,
// its key, its value, and a comma that the last member of an object or
// array gives back; an object or array opens on its member's line and
// closes on a line of its own. The longest value is every text full to its
// width of bytes that escape to six (\u0001), a signed word -32768, an
// unsigned one five digits, a password set, and a file as large as a size
// can say.
constexpr std::size_t digits(unsigned long long n) { return n < 10 ? 1 : 1 + digits(n / 10); }

constexpr std::size_t longest_members(std::span<const member> list, std::size_t level, int number);

constexpr std::size_t longest_value(const member& m, std::size_t level, int number) {
  constexpr std::size_t escaped = 6;  // \u0001
  const std::size_t opening = 1, closing = 1 + 2 * level + 1;
  switch (m.how) {
    case kind::text:
    case kind::full_text:
      return 2 + escaped * m.width;
    case kind::password:
      return 2 + 8;  // the mask, "********"
    case kind::signed_word:
      return 6;
    case kind::unsigned_word:
      return 5;
    case kind::number:
      return digits(static_cast<unsigned long long>(number));
    case kind::document_of:
      return 2 + config_file_name.size();
    case kind::document_version:
      return digits(version);
    case kind::file_size:
      return digits(~0ULL);
    case kind::file_digest:
      return 2 + 2 * sha256_size;
    case kind::object:
      return opening + longest_members(m.members, level + 1, number) + closing;
    case kind::objects:
    case kind::texts: {
      std::size_t items = 0;
      for (std::size_t i = 0; i < m.count; ++i) {
        const std::size_t line = 1 + 2 * (level + 1);
        items += m.how == kind::texts
                     ? line + 2 + escaped * m.width + 1
                     : line + opening + longest_members(m.members, level + 2, m.first_number + int(i)) + line + 1 + 1;
      }
      return opening + items - (m.count != 0 ? 1 : 0) + closing;
    }
  }
  return 0;
}

constexpr std::size_t longest_members(std::span<const member> list, std::size_t level, int number) {
  std::size_t bytes = 0;
  for (const member& m : list) bytes += 1 + 2 * level + m.key.size() + 4 + longest_value(m, level, number) + 1;
  return bytes - (list.empty() ? 0 : 1);
}

}  // namespace document

// The longest document any image gives, in bytes with '\n' line ends: its
// opening brace, its members, its closing brace and line end. Standard
// output gets a buffer this large, so the document leaves in a single
// write.
inline constexpr std::size_t json_document_size_limit =
    1 + document::longest_members(document::document_members, 1, 0) + 3;

// Formats the document straight into out, each line ended by '\n': the
// tool's standard output turns that into the platform's line end. source
// names the file the image is of.
void print_json(const config_image& image, const file_digest& source, out_buffer& out);

// The document in memory, each line ended by '\n', for tests and the
// benchmark. Writes at most capacity bytes, the last a NUL, and returns the
// length of the whole document (complete when less than capacity).
std::size_t render_json(const config_image& image, const file_digest& source, char* memory, std::size_t capacity);
std::string render_json(const config_image& image, const file_digest& source);

}  // namespace kswitch

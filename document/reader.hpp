// Reading a document back (--apply): parsed, and checked member by member
// against the table the writer prints from (document/members.hpp), every
// problem named by its member's path; then, against a loaded board, the
// fields whose value differs written into the image.
//
// The reading needs the heap and runs before the board is locked; applying
// it to the image needs none, so that it can run under the lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "format/layout.hpp"
#include "format/sha256.hpp"
#include "json_printer.hpp"
#include "members.hpp"

namespace kswitch::document {

// What can be wrong with a document, each said in words by the tool's
// messages (app/messages.hpp).
enum class fault {
  not_json,         // detail: the parser's words; a, b: line and column
  too_deep,         // nested deeper than any document
  too_many_values,  // more values than any document holds
  not_a_document,   // detail: the kind of value the whole document is
  unknown_member,   // detail: the members the object may have
  given_twice,      //
  wrong_type,       // detail: the kind found; expected: the kind wanted
  not_whole,        // detail: the number as written
  out_of_range,     // detail: the number as written; a, b: the field's range
  too_long,         // a: the text's bytes; b: the bytes the field holds
  no_room_for_nul,  // a: the text's bytes; b: the bytes the field holds before its NUL
  no_byte,          // detail: the character, as UTF-8; a: its code point
  nul_in_text,      //
  wrong_length,     // a: the items given; b: the items there are
  wrong_number,     // detail: the number given; b: the item's own
  wrong_format,     // detail: the format given, as JSON, or the kind of value
  wrong_version,    // detail: the version given
  missing,          // a required member is not there
  not_a_digest,     // source.sha256 is not 64 lower-case hexadecimal digits
};

struct problem {
  fault what;
  std::string path;  // libraries[3].lib_name; empty for the whole document
  std::string detail = {};
  std::string expected = {};
  long long a = 0, b = 0;
};

// A field the document gives a value for.
struct given {
  const member* of;
  position at;
  std::string path = {};
  std::string bytes = {};  // a text, in code page 437
  long value = 0;          // a word
  bool keep = false;       // a password given as the mask: the stored one stays
  // Set by apply_to():
  bool changed = false;
  bool overfills = false;  // a new text as wide as its field, which must keep room for its NUL
};

struct reading {
  std::vector<problem> problems;
  std::vector<given> fields;  // in document order
  bool has_source = false;
  file_digest source;
};

// Parses and checks a document. Any problem leaves fields incomplete: such a
// document is never applied.
reading read_document(std::string_view input);

struct applied {
  std::size_t changes = 0;
  std::size_t overfills = 0;  // changes refused: a text with no room for its NUL
};
// Compares every field given with the image and writes into it those that
// differ: a text's bytes, with one NUL after them when shorter than its
// field and the bytes behind that NUL as they were; a password that
// changes wipes what followed the old one. Marks each field changed or
// overfilling. When any overfills, the image may be partly written and is
// not to be saved. Needs no heap.
applied apply_to(reading& document, config_image& image);

// The field's value in a document, as JSON (a password masked), into at,
// which has room for json_value_room bytes (as for the widest text,
// email_files); returns where it ends.
inline constexpr std::size_t json_value_room = json_printer::longest_string(sizeof(config_header::email_files));
char* json_value(const given& field, const config_image& image, char* at);

}  // namespace kswitch::document

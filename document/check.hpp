// Checking a document read back (--apply) against the board's members
// (members.hpp), the table the writer prints from: every problem named by
// its member's path, in document order, and every field the document gives
// a value for; then, against a loaded board, the one rule that needs the
// board, said in the same problems.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "format/layout.hpp"
#include "format/sha256.hpp"
#include "members.hpp"
#include "problems.hpp"
#include "value.hpp"

namespace kswitch::document {

// A field the document gives a value for.
struct given {
  const member* of;
  position at;
  std::string path = {};
  std::string bytes = {};  // a text, in code page 437
  long value = 0;          // a word
  bool keep = false;       // a password given as the mask: the stored one stays
  // A text as wide as a field that keeps room for its NUL: only the text
  // the board holds there may be so wide.
  bool fills_field = false;
  bool changed = false;  // set by apply_to() (changes.hpp)
};

struct reading {
  std::vector<problem> problems;
  std::vector<given> fields;  // in document order; complete only without problems
  bool has_source = false;
  file_digest source;
};

// Checks a parsed document against the members.
reading check_document(const value& root);

// Parses (parse.hpp) and checks a document: linear in its size.
reading read_document(std::string_view input);

// Whether the document's problems are all texts that fill their fields:
// then the board decides, with board_problems().
bool only_the_board_can_tell(const reading& document);

// The rule that needs the board: a text that fills a field that keeps room
// for its NUL is accepted only where the board holds that very text. The
// fields where it holds another, as problems, in document order.
std::vector<problem> board_problems(const reading& document, const config_image& board);

}  // namespace kswitch::document

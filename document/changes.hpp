// Applying a checked document (check.hpp) to a loaded board's image: the
// fields whose value differs written into it, and each change as the
// document would show it, for the lines that say what changed. Needs no
// heap, so that it can run under the board's lock.
#pragma once

#include <cstddef>

#include "check.hpp"
#include "format/layout.hpp"
#include "json_printer.hpp"

namespace kswitch::document {

// Compares every field given with the image and writes into it those that
// differ: a text's bytes, with one NUL after them when shorter than its
// field and the bytes behind that NUL as they were; a password that
// changes wipes what followed the old one. Marks each field changed or
// not, and returns how many changed. The document has no problems, and
// none that the board's rule finds in this image (board_problems).
std::size_t apply_to(reading& document, config_image& image);

// The field's value in a document, as JSON (a password masked), into at,
// which has room for json_value_room bytes (as for the widest text,
// email_files); returns where it ends.
inline constexpr std::size_t json_value_room = json_printer::longest_string(sizeof(config_header::email_files));
char* json_value(const given& field, const config_image& image, char* at);

}  // namespace kswitch::document

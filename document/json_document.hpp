// The configuration as one JSON document, for scripts and for --apply: every
// field of the file in the file's groups (document/members.hpp), texts decoded
// from code page 437 to UTF-8, and the size and SHA-256 of the file it was
// printed from.
#pragma once

#include <cstddef>
#include <string>

#include "format/layout.hpp"
#include "format/sha256.hpp"
#include "print/out_buffer.hpp"

namespace kswitch {

// The longest document any image gives, in bytes with '\n' line ends: every
// text full to its width of bytes that escape to six (\u0001), every signed
// number -32768, every unsigned one five digits, every password set, and a
// file as large as a size can say. Standard output gets a buffer this
// large, so the document leaves in a single write.
inline constexpr std::size_t json_document_size_limit = 695463;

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

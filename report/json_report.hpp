// The configuration as one JSON document, for scripts: every field of the
// file, in the file's groups, texts decoded from code page 437 to UTF-8.
#pragma once

#include <cstddef>
#include <string>

#include "format/layout.hpp"
#include "out_buffer.hpp"

namespace kswitch {

// The longest document any image gives, in bytes with '\n' line ends: every
// text full to its width of bytes that escape to six (\u0001), every signed
// number -32768, every port address five digits, every password set.
// Standard output gets a buffer this large, so the document leaves in a
// single write.
inline constexpr std::size_t json_document_size_limit = 653188;

// Formats the document straight into out, each line ended by '\n': the
// tool's standard output turns that into the platform's line end.
void print_json(const config_image& image, out_buffer& out);

// The document in memory, each line ended by '\n', for tests and the
// benchmark. Writes at most capacity bytes, the last a NUL, and returns the
// length of the whole document (complete when less than capacity).
std::size_t render_json(const config_image& image, char* memory, std::size_t capacity);
std::string render_json(const config_image& image);

}  // namespace kswitch

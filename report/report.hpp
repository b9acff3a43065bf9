// The plain-text report of a configuration.
#pragma once

#include <cstddef>
#include <string>

#include "format/layout.hpp"
#include "print/out_buffer.hpp"
#include "report/sections.hpp"

namespace kswitch {

// The longest report any image gives, in bytes with '\n' line ends, worked
// out from the report's rows (sections.hpp). Standard output gets a buffer
// this large, so the report leaves in a single write.
inline constexpr std::size_t report_size_limit = longest_report();

// Formats the report straight into out, each line ended by '\n': the
// tool's standard output turns that into the platform's line end.
void print_report(const config_image& image, out_buffer& out);

// The report in memory, each line ended by '\n', for tests, fuzzers and the
// benchmark. Writes at most capacity bytes, the last a NUL, and returns the
// length of the whole report (complete when less than capacity).
std::size_t render_report(const config_image& image, char* memory, std::size_t capacity);
std::string render_report(const config_image& image);

}  // namespace kswitch

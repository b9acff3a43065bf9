#include "report.hpp"

#include "print/printer.hpp"
#include "print/rendered.hpp"
#include "report/sections.hpp"

namespace kswitch {

void print_report(const config_image& image, out_buffer& out) {
  printer to_buffer{out};
  all_sections(to_buffer, image);
}

// Returns the length of the whole report even when it was cut, so a result of capacity or more
// means that the text in memory is incomplete. With a capacity of 1, memory receives just the NUL.
std::size_t render_report(const config_image& image, char* memory, std::size_t capacity) {
  return printed_into(memory, capacity, [&](out_buffer& out) { print_report(image, out); });
}

}  // namespace kswitch

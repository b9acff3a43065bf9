// A renderer's output in a caller's memory or as a string, for tests,
// fuzzers and the benchmark.
#pragma once

#include <cstddef>
#include <string>

#include "print/out_buffer.hpp"

namespace kswitch {

// Prints into the caller's memory as snprintf does: what fits and a NUL
// behind it (where there is room for one); returns the whole length.
template <class Print>
std::size_t printed_into(char* memory, std::size_t capacity, Print print) {
  char nowhere[1];  // memory may be null when there is none
  out_buffer to{capacity == 0 ? nowhere : memory, capacity == 0 ? 0 : capacity - 1};
  print(to);
  if (capacity != 0) memory[to.kept().size()] = '\0';
  return to.length();
}

// Renders into a string of the longest size first, and once more when the
// board's texts hold more than the limit foresees. A string keeps room for a
// NUL behind its last character, which is where the renderer puts its own.
template <class Render>
std::string rendered(std::size_t limit, Render render) {
  std::string text(limit, '\0');
  const std::size_t length = render(text.data(), text.size() + 1);
  if (length > text.size()) {
    text.assign(length, '\0');
    render(text.data(), length + 1);
  }
  text.resize(length);
  return text;
}

}  // namespace kswitch

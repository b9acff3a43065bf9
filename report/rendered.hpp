// A renderer's output as a string, for tests, fuzzers and the benchmark.
#pragma once

#include <cstddef>
#include <string>

namespace kswitch {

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

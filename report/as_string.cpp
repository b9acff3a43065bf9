// The report and the JSON document as strings, for tests, fuzzers and the
// benchmark. A file of its own, so that the tool, which needs no heap,
// never links it.
#include <cstddef>

#include "json_report.hpp"
#include "report.hpp"

namespace kswitch {

namespace {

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

}  // namespace

std::string render_report(const config_image& image) {
  return rendered(report_size_limit,
                  [&](char* memory, std::size_t capacity) { return render_report(image, memory, capacity); });
}

std::string render_json(const config_image& image) {
  return rendered(json_document_size_limit,
                  [&](char* memory, std::size_t capacity) { return render_json(image, memory, capacity); });
}

}  // namespace kswitch

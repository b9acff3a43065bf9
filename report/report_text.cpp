// The report as a string, for tests, fuzzers and the benchmark. A file of its
// own, so that the tool, which needs no heap, never links it.
#include "report.hpp"

namespace kswitch {

std::string render_report(const config_image& image) {
  // A string keeps room for a NUL behind its last character, which is where
  // vsnprintf puts its own.
  std::string text(report_size_limit, '\0');
  const std::size_t length = render_report(image, text.data(), text.size() + 1);
  if (length > text.size()) {
    text.assign(length, '\0');
    render_report(image, text.data(), length + 1);
  }
  text.resize(length);
  return text;
}

}  // namespace kswitch

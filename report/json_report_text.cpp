// The document as a string, for tests and the benchmark. A file of its own,
// so that the tool, which needs no heap, never links it.
#include "json_report.hpp"

namespace kswitch {

std::string render_json(const config_image& image) {
  std::string text(json_document_size_limit, '\0');
  const std::size_t length = render_json(image, text.data(), text.size() + 1);
  if (length > text.size()) {
    text.assign(length, '\0');
    render_json(image, text.data(), length + 1);
  }
  text.resize(length);
  return text;
}

}  // namespace kswitch

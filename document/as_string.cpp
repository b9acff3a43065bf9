// The document as a string, for tests, fuzzers and the benchmark. A file of
// its own, so that the tool, which needs no heap for --json, never links it.
#include "json_document.hpp"
#include "print/rendered.hpp"

namespace kswitch {

std::string render_json(const config_image& image, const file_digest& source) {
  return rendered(json_document_size_limit,
                  [&](char* memory, std::size_t capacity) { return render_json(image, source, memory, capacity); });
}

}  // namespace kswitch

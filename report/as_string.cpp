// The report as a string, for tests, fuzzers and the benchmark. A file of its
// own, so that the tool, which needs no heap, never links it.
#include "print/rendered.hpp"
#include "report.hpp"

namespace kswitch {

std::string render_report(const config_image& image) {
  return rendered(report_size_limit,
                  [&](char* memory, std::size_t capacity) { return render_report(image, memory, capacity); });
}

}  // namespace kswitch

// Any bytes as a document for --apply, and any bytes as a board whose printed
// document is read back. The first byte picks which. A document of any bytes
// must be read without a fault: refused with its problems, each said as one
// line, or read into fields that apply_to() then writes into an image
// without reading or writing past a field. A board's own document must be
// read back without a problem and change nothing of it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "document/changes.hpp"
#include "document/check.hpp"
#include "document/json_document.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kswitch;
  using fuzz::check;
  if (size == 0) return 0;
  const bool as_board = data[0] % 2 == 1;
  ++data;
  --size;
  auto image = std::make_unique<config_image>();
  if (!as_board) {
    document::reading read = document::read_document(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const document::problem& p : read.problems) {
      const std::string line = document::said(p, "doc.json");
      check(line.find('\n') == line.size() - 1, "a problem is said in more than one line");
    }
    if (!read.problems.empty() && !document::only_the_board_can_tell(read)) return 0;
    if (!document::board_problems(read, *image).empty()) return 0;
    const std::size_t changes = document::apply_to(read, *image);
    check(changes <= read.fields.size(), "more fields change than the document gives");
    check(document::apply_to(read, *image) == 0, "a document applied twice changes the image again");
    return 0;
  }
  std::memcpy(image.get(), data, std::min(size, sizeof *image));
  const std::string printed = render_json(*image, file_digest{.size = size});
  document::reading read = document::read_document(printed);
  // Its texts that fill fields that keep room for a NUL are the board's own.
  check(read.problems.empty() || document::only_the_board_can_tell(read), "a board's own document has a problem");
  check(document::board_problems(read, *image).empty(), "a board's own texts are refused");
  check(read.has_source && read.source.size == size, "a board's own document lost its source");
  const config_image before = *image;
  check(document::apply_to(read, *image) == 0, "a board's own document changes the board");
  check(std::memcmp(&before, image.get(), sizeof before) == 0, "a board's own document wrote into the image");
  return 0;
}

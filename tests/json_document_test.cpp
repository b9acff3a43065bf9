#include "document/json_document.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace kswitch {
namespace {

// Every text full to its width of a byte that escapes to six (\u0001), so
// every password is set too, and every number at its widest.
std::unique_ptr<config_image> longest() {
  auto image = std::make_unique<config_image>();
  std::memset(image.get(), 0x01, sizeof *image);
  config_header& h = image->header;
  for (le_i16* word : {&h.nchans, &h.visitors_allowed, &h.makenewaccts, &h.newacctpriv}) word->set(-32768);
  for (std::size_t i = 0; i < hardware_lines; ++i) {
    for (le_i16* word : {&h.fixed[i], &h.irq[i], &h.flow[i]}) word->set(-32768);
    h.addr[i].set(65535);
    h.baud[i].set(-1);  // shown as the rate it holds, 65535
  }
  for (le_i16& number : h.message_base_number) number.set(-32768);
  for (menu_record& menu : image->menus)
    for (le_i16& cost : menu.cost) cost.set(-32768);
  return image;
}

// A file as large as a size can say.
constexpr file_digest largest{.size = ~std::uint64_t(0), .sha256 = {}};

TEST(JsonDocument, LongestDocumentIsTheSizeTheOutputBufferIsMadeFor) {
  const std::string document = render_json(*longest(), largest);
  EXPECT_EQ(document.size(), json_document_size_limit);
  // Any other byte in the texts, and any other numbers, give less.
  for (const int fill : {0x00, 0x22, 0x7F, 0x80, 0xC4, 0xFF}) {
    auto image = std::make_unique<config_image>();
    std::memset(image.get(), fill, sizeof *image);
    EXPECT_LT(render_json(*image, largest).size(), json_document_size_limit) << fill;
  }
}

// Into too little memory the document is cut, NUL-ended inside it, and the
// length it needs still comes back, wherever the cut falls among the chunks
// it is formatted in.
TEST(JsonDocument, IntoTooLittleMemoryTheDocumentIsCutAndItsLengthComesBack) {
  const auto image = longest();
  const std::string whole = render_json(*image, largest);
  for (const std::size_t capacity : {std::size_t(1), std::size_t(100), std::size_t(8191), std::size_t(300001)}) {
    std::string memory(capacity, 'Z');
    EXPECT_EQ(render_json(*image, largest, memory.data(), capacity), whole.size()) << capacity;
    EXPECT_EQ(memory.find('\0'), capacity - 1) << capacity;
    EXPECT_TRUE(memory.compare(0, capacity - 1, whole, 0, capacity - 1) == 0) << capacity;
  }
}

}  // namespace
}  // namespace kswitch

#include "document/json_document.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "document/members.hpp"

namespace kswitch {
namespace {

// The longest value of every field the members table shows, found by
// walking the table: every text full to its width of a byte that escapes
// to six (\u0001), so every password is set too, every word shown signed
// -32768 and every word shown unsigned 65535. A member added to the table
// is filled here without a line of this test changing.
void fill_longest(config_image& image, std::span<const document::member> list, document::position at,
                  std::size_t depth) {
  using document::kind;
  for (const document::member& m : list) {
    switch (m.how) {
      case kind::text:
      case kind::full_text:
      case kind::password:
        std::memset(m.place.write(image, at).text, 0x01, m.width);
        break;
      case kind::signed_word:
      case kind::unsigned_word: {
        const document::writable_field f = m.place.write(image, at);
        const std::uint16_t widest = m.how == kind::signed_word ? 0x8000 : 0xFFFF;
        if (f.signed_word != nullptr) f.signed_word->set(std::int16_t(widest));
        if (f.unsigned_word != nullptr) f.unsigned_word->set(widest);
        break;
      }
      case kind::object:
        fill_longest(image, m.members, at, depth);
        break;
      case kind::objects:
      case kind::texts:
        for (std::size_t i = 0; i < m.count; ++i) {
          at[depth] = i;
          if (m.how == kind::texts)
            std::memset(m.place.write(image, at).text, 0x01, m.width);
          else
            fill_longest(image, m.members, at, depth + 1);
        }
        break;
      default:
        break;  // the numbers and the source: the document's, not the image's
    }
  }
}

std::unique_ptr<config_image> longest() {
  auto image = std::make_unique<config_image>();
  fill_longest(*image, document::document_members, {}, 0);
  return image;
}

// A file as large as a size can say.
constexpr file_digest largest{.size = ~std::uint64_t(0), .sha256 = {}};

// The limit the compiler works out from the members table is the length
// of the longest document as printed.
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

#include "format/sha256.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace kswitch {
namespace {

std::string hex(const unsigned char (&digest)[sha256_size]) {
  std::string text;
  char two[3];
  for (const unsigned char byte : digest) {
    std::snprintf(two, sizeof two, "%02x", byte);
    text += two;
  }
  return text;
}

// Fed in pieces of `piece` bytes, so that the pieces straddle the 64-byte
// blocks in every way.
std::string digest_of(const std::string& message, std::size_t piece) {
  sha256 hash;
  for (std::size_t at = 0; at < message.size(); at += piece)
    hash.update(message.data() + at, std::min(piece, message.size() - at));
  unsigned char digest[sha256_size];
  hash.finish(digest);
  return hex(digest);
}

// The published test vectors: the empty message, one block, the padding
// that needs a second block (56 and 112 bytes), and a million bytes.
TEST(Sha256, PublishedVectorsWholeAndInPieces) {
  const struct {
    std::string message;
    const char* digest;
  } vectors[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrst"
       "u",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& v : vectors)
    for (const std::size_t piece : {std::size_t(1000000), std::size_t(1), std::size_t(63), std::size_t(997)})
      EXPECT_EQ(digest_of(v.message, piece), v.digest) << v.message.size() << " bytes in pieces of " << piece;
}

}  // namespace
}  // namespace kswitch

#include "format/sha256.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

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

// Where the processor's own instructions hash the blocks, they leave the
// state exactly as the plain form does, for runs of one block to a board's
// worth and more from states of every kind. (The vectors above hold either
// form to the published digests; this tells a fault in one shuffle of the
// state or the schedule apart from one in the padding.)
TEST(Sha256, ProcessorsInstructionsHashAsThePlainFormDoes) {
  if (!sha256_blocks_accelerated()) GTEST_SKIP() << "this processor has no SHA-256 instructions the tool uses";
  std::mt19937 random(20261225);
  std::vector<unsigned char> data(64 * 1400);
  for (auto& byte : data) byte = static_cast<unsigned char>(random());
  for (const std::size_t blocks :
       {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(17), std::size_t(1350), std::size_t(1400)}) {
    for (int start = 0; start < 20; ++start) {
      sha256_state fast, plain;
      for (auto& word : fast) word = static_cast<std::uint32_t>(random());
      std::memcpy(plain, fast, sizeof plain);
      const unsigned char* at = data.data() + 64 * (start % 3);
      const std::size_t count = std::min(blocks, data.size() / 64 - start % 3);
      sha256_blocks(fast, at, count);
      sha256_blocks_portable(plain, at, count);
      EXPECT_EQ(std::memcmp(fast, plain, sizeof fast), 0) << count << " blocks from start state " << start;
    }
  }
}

}  // namespace
}  // namespace kswitch

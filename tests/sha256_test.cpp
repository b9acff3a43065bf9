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

// HMAC-SHA-256's published vectors (RFC 4231: short keys, a key of 25
// bytes, keys longer than a block), and a key of exactly one block, which
// is used as it is and not hashed first.
TEST(Sha256, HmacVectors) {
  const struct {
    std::string key, message;
    const char* mac;
  } vectors[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19",
       std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      {std::string(64, 'k'), "a key of exactly one block",
       "1476be0de827a210216bd97a701adf491308394981da47d2d0fd9311774fc05d"},
  };
  for (const auto& v : vectors) {
    unsigned char mac[sha256_size];
    hmac_sha256(v.key.data(), v.key.size(), v.message.data(), v.message.size(), mac);
    EXPECT_EQ(hex(mac), v.mac) << "a key of " << v.key.size() << " bytes";
  }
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

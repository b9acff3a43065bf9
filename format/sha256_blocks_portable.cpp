// SHA-256's compression function in plain C++, byte by byte from the block
// so that it is the same on a host of either byte order.
#include <cstddef>
#include <cstdint>

#include "format/sha256_blocks.hpp"

namespace kswitch {
namespace {

constexpr std::uint32_t rotate(std::uint32_t x, int n) { return x >> n | x << (32 - n); }

// One round, the eight working words named by their place this round
// rather than moved: round i's a is round i+1's b, and so on, so eight
// rounds in a row bring every name back to its word.
inline void round(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t& d, std::uint32_t e, std::uint32_t f,
                  std::uint32_t g, std::uint32_t& h, std::uint32_t kw) {
  const std::uint32_t t1 = h + (rotate(e, 6) ^ rotate(e, 11) ^ rotate(e, 25)) + (g ^ (e & (f ^ g))) + kw;
  const std::uint32_t t2 = (rotate(a, 2) ^ rotate(a, 13) ^ rotate(a, 22)) + ((a & b) | (c & (a | b)));
  d += t1;
  h = t1 + t2;
}

void compress(sha256_state& state, const unsigned char* block) {
  std::uint32_t w[64];
  for (std::size_t i = 0; i < 16; ++i)
    w[i] = std::uint32_t(block[4 * i]) << 24 | std::uint32_t(block[4 * i + 1]) << 16 |
           std::uint32_t(block[4 * i + 2]) << 8 | std::uint32_t(block[4 * i + 3]);
  for (std::size_t i = 16; i < 64; ++i) {
    const std::uint32_t s0 = rotate(w[i - 15], 7) ^ rotate(w[i - 15], 18) ^ w[i - 15] >> 3;
    const std::uint32_t s1 = rotate(w[i - 2], 17) ^ rotate(w[i - 2], 19) ^ w[i - 2] >> 10;
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (std::size_t i = 0; i < 64; i += 8) {
    round(a, b, c, d, e, f, g, h, sha256_k[i] + w[i]);
    round(h, a, b, c, d, e, f, g, sha256_k[i + 1] + w[i + 1]);
    round(g, h, a, b, c, d, e, f, sha256_k[i + 2] + w[i + 2]);
    round(f, g, h, a, b, c, d, e, sha256_k[i + 3] + w[i + 3]);
    round(e, f, g, h, a, b, c, d, sha256_k[i + 4] + w[i + 4]);
    round(d, e, f, g, h, a, b, c, sha256_k[i + 5] + w[i + 5]);
    round(c, d, e, f, g, h, a, b, sha256_k[i + 6] + w[i + 6]);
    round(b, c, d, e, f, g, h, a, sha256_k[i + 7] + w[i + 7]);
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

}  // namespace

void sha256_blocks_portable(sha256_state& state, const unsigned char* data, std::size_t blocks) {
  for (; blocks > 0; --blocks, data += 64) compress(state, data);
}

}  // namespace kswitch

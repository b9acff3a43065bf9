// SHA-256, so that a document can name the exact bytes of the file it was
// printed from and a later run can tell whether the file is still those
// bytes; `sha256sum kirwel.dat` prints the same digest. Written here because
// the tool takes no library for it; the blocks themselves are hashed by
// format/sha256_blocks.hpp, with the processor's own instructions where it
// has them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/sha256_blocks.hpp"

namespace kswitch {

inline constexpr std::size_t sha256_size = 32;

// What a document says of the file it was printed from: its size and the
// SHA-256 of all its bytes, those past the image included.
struct file_digest {
  std::uint64_t size = 0;
  unsigned char sha256[sha256_size] = {};
};

class sha256 {
 public:
  void update(const void* data, std::size_t size) {
    const auto* at = static_cast<const unsigned char*>(data);
    length_ += size;
    while (size > 0) {
      // Whole blocks straight from the data; the rest through the buffer.
      if (used_ == 0 && size >= sizeof block_) {
        const std::size_t blocks = size / sizeof block_;
        sha256_blocks(state_, at, blocks);
        at += blocks * sizeof block_;
        size -= blocks * sizeof block_;
        continue;
      }
      const std::size_t take = size < sizeof block_ - used_ ? size : sizeof block_ - used_;
      for (std::size_t i = 0; i < take; ++i) block_[used_ + i] = at[i];
      used_ += take;
      at += take;
      size -= take;
      if (used_ == sizeof block_) {
        sha256_blocks(state_, block_, 1);
        used_ = 0;
      }
    }
  }

  // The digest of everything updated so far; the object is spent afterwards.
  void finish(unsigned char (&digest)[sha256_size]) {
    const std::uint64_t bits = length_ * 8;
    block_[used_++] = 0x80;
    if (used_ > 56) {
      while (used_ < sizeof block_) block_[used_++] = 0;
      sha256_blocks(state_, block_, 1);
      used_ = 0;
    }
    while (used_ < 56) block_[used_++] = 0;
    for (int i = 7; i >= 0; --i) block_[used_++] = static_cast<unsigned char>(bits >> (8 * i));
    sha256_blocks(state_, block_, 1);
    for (std::size_t i = 0; i < sha256_size; ++i)
      digest[i] = static_cast<unsigned char>(state_[i / 4] >> (24 - 8 * (i % 4)));
  }

 private:
  std::uint32_t state_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  unsigned char block_[64] = {};
  std::size_t used_ = 0;
  std::uint64_t length_ = 0;
};

// HMAC-SHA-256 of a message under a key: what a value derived from a
// secret shows, without showing the secret. A key longer than a block is
// hashed first.
inline void hmac_sha256(const void* key, std::size_t key_size, const void* message, std::size_t size,
                        unsigned char (&mac)[sha256_size]) {
  unsigned char block[64] = {};
  if (key_size > sizeof block) {
    sha256 short_key;
    short_key.update(key, key_size);
    unsigned char digest[sha256_size];
    short_key.finish(digest);
    for (std::size_t i = 0; i < sha256_size; ++i) block[i] = digest[i];
  } else {
    const auto* bytes = static_cast<const unsigned char*>(key);
    for (std::size_t i = 0; i < key_size; ++i) block[i] = bytes[i];
  }
  unsigned char pad[sizeof block];
  for (std::size_t i = 0; i < sizeof block; ++i) pad[i] = static_cast<unsigned char>(block[i] ^ 0x36);
  sha256 inner;
  inner.update(pad, sizeof pad);
  inner.update(message, size);
  unsigned char inner_digest[sha256_size];
  inner.finish(inner_digest);
  for (std::size_t i = 0; i < sizeof block; ++i) pad[i] = static_cast<unsigned char>(block[i] ^ 0x5c);
  sha256 outer;
  outer.update(pad, sizeof pad);
  outer.update(inner_digest, sizeof inner_digest);
  outer.finish(mac);
}

}  // namespace kswitch

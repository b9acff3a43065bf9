// A processor without SHA-256 instructions the tool knows: every block is
// hashed in plain C++.
#include "format/sha256_blocks.hpp"

namespace kswitch {

void sha256_blocks(sha256_state& state, const unsigned char* data, std::size_t blocks) {
  sha256_blocks_portable(state, data, blocks);
}

bool sha256_blocks_accelerated() { return false; }

}  // namespace kswitch

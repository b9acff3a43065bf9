// On x86, the processor's SHA-256 instructions where it has them (the SHA
// extensions, with SSSE3 and SSE4.1 for the shuffles), asked of cpuid once;
// the plain C++ form on a processor without them. Only these functions are
// compiled for those instructions, so the tool still starts on any x86-64.
#include <cpuid.h>
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "format/sha256_blocks.hpp"

namespace kswitch {
namespace {

bool processor_has_sha() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  const bool ssse3 = (ecx & bit_SSSE3) != 0;
  const bool sse41 = (ecx & bit_SSE4_1) != 0;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  const bool sha = (ebx & bit_SHA) != 0;
  return ssse3 && sse41 && sha;
}

#define KSWITCH_SHA_TARGET __attribute__((target("sha,ssse3,sse4.1")))

// Sixteen bytes of the message as four words: they are big-endian, so each
// word's bytes are reversed.
KSWITCH_SHA_TARGET inline __m128i message_words(const unsigned char* at) {
  const __m128i word_bytes = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), word_bytes);
}

// Four rounds. The instructions keep the working words as A,B,E,F and
// C,D,G,H, two rounds at a time; `schedule` is four words of the message
// schedule.
KSWITCH_SHA_TARGET inline void four_rounds(__m128i& abef, __m128i& cdgh, __m128i schedule, std::size_t group) {
  __m128i wk = _mm_add_epi32(schedule, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&sha256_k[4 * group])));
  cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
  wk = _mm_shuffle_epi32(wk, 0x0e);
  abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);
}

// The next four words of the schedule from the last sixteen, oldest first.
KSWITCH_SHA_TARGET inline __m128i next_words(__m128i w16, __m128i w12, __m128i w8, __m128i w4) {
  const __m128i sums = _mm_add_epi32(_mm_sha256msg1_epu32(w16, w12), _mm_alignr_epi8(w4, w8, 4));
  return _mm_sha256msg2_epu32(sums, w4);
}

KSWITCH_SHA_TARGET void blocks_with_sha(sha256_state& state, const unsigned char* data, std::size_t blocks) {
  // a b c d and e f g h as the instructions want them: F E B A and H G D C
  // from the lowest word up.
  const __m128i badc = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0])), 0xb1);
  const __m128i hgfe = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4])), 0x1b);
  __m128i abef = _mm_alignr_epi8(badc, hgfe, 8);
  __m128i cdgh = _mm_blend_epi16(hgfe, badc, 0xf0);
  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abef_before = abef;
    const __m128i cdgh_before = cdgh;
    __m128i w0 = message_words(data + 0);
    four_rounds(abef, cdgh, w0, 0);
    __m128i w1 = message_words(data + 16);
    four_rounds(abef, cdgh, w1, 1);
    __m128i w2 = message_words(data + 32);
    four_rounds(abef, cdgh, w2, 2);
    __m128i w3 = message_words(data + 48);
    four_rounds(abef, cdgh, w3, 3);
    for (std::size_t group = 4; group < 16; group += 4) {
      w0 = next_words(w0, w1, w2, w3);
      four_rounds(abef, cdgh, w0, group);
      w1 = next_words(w1, w2, w3, w0);
      four_rounds(abef, cdgh, w1, group + 1);
      w2 = next_words(w2, w3, w0, w1);
      four_rounds(abef, cdgh, w2, group + 2);
      w3 = next_words(w3, w0, w1, w2);
      four_rounds(abef, cdgh, w3, group + 3);
    }
    abef = _mm_add_epi32(abef, abef_before);
    cdgh = _mm_add_epi32(cdgh, cdgh_before);
  }
  const __m128i abef_up = _mm_shuffle_epi32(abef, 0x1b);  // A B E F from the lowest word up
  const __m128i ghcd = _mm_shuffle_epi32(cdgh, 0xb1);     // G H C D
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), _mm_blend_epi16(abef_up, ghcd, 0xf0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), _mm_alignr_epi8(ghcd, abef_up, 8));
}

}  // namespace

bool sha256_blocks_accelerated() {
  static const bool has = processor_has_sha();
  return has;
}

void sha256_blocks(sha256_state& state, const unsigned char* data, std::size_t blocks) {
  if (sha256_blocks_accelerated())
    blocks_with_sha(state, data, blocks);
  else
    sha256_blocks_portable(state, data, blocks);
}

}  // namespace kswitch

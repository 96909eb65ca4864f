// The scanners with SSE2, sixteen bytes at a time.
#include "scanners.h"

namespace kwz {
namespace sse2 {

namespace {

// Sixteen bytes in a step, the matches summed in byte-wide counters that are
// added up before any can overflow.
std::uint32_t count_newlines(const unsigned char* p, std::size_t n) {
  std::uint32_t count = 0;
  std::size_t i = 0;
  const V lf = splat(0x0A);
  while (n - i >= 16) {
    // A step adds at most 4 to a counter (a match is -1 and is subtracted),
    // so 63 steps of 64 bytes stay below 256.
    V tally = _mm_setzero_si128();
    for (std::size_t steps = 0; steps < 63 && n - i >= 64; ++steps, i += 64) {
      const V a =
          _mm_add_epi8(_mm_cmpeq_epi8(load(p + i), lf), _mm_cmpeq_epi8(load(p + i + 16), lf));
      const V b =
          _mm_add_epi8(_mm_cmpeq_epi8(load(p + i + 32), lf), _mm_cmpeq_epi8(load(p + i + 48), lf));
      tally = _mm_sub_epi8(tally, _mm_add_epi8(a, b));
    }
    if (n - i < 64)
      for (; n - i >= 16; i += 16) tally = _mm_sub_epi8(tally, _mm_cmpeq_epi8(load(p + i), lf));
    const V sums = _mm_sad_epu8(tally, _mm_setzero_si128());
    count += static_cast<std::uint32_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
  }
  for (; i < n; ++i) count += p[i] == 0x0A;
  return count;
}

template <bool lead>
const unsigned char* find(const unsigned char* p, const unsigned char* end) {
  for (; end - p >= 16; p += 16) {
    const V raw = load(p);
    V stops = _mm_or_si128(_mm_cmpeq_epi8(raw, splat(0x0A)), _mm_cmpeq_epi8(raw, splat(0x00)));
    if (lead) stops = _mm_or_si128(stops, lead_bytes(raw));
    if (const unsigned bits = bits_of(stops)) return p + __builtin_ctz(bits);
  }
  return find_bytewise<lead>(p, end);
}

}  // namespace

const Scanners scanners = {count_newlines, find<false>, find<true>, sse2::pair_masks,
                           well_formed_by_masks<sse2::pair_masks, count_newlines>};

}  // namespace sse2
}  // namespace kwz

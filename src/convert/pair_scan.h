// Finding, sixty-four bytes at a time, the bytes that stand second in a
// double-byte character, for walks that pair every lead byte with the byte
// after it.
//
// After any byte that cannot be a lead byte (not 0x81-0x9F, 0xE0-0xFC) a new
// character starts, whether that byte stood alone or second.  So within a run
// of possible lead bytes the characters start at its first byte and every
// second byte after it, and only the byte after a run of odd length stands
// second without being a possible lead byte itself.  Every possible lead
// byte is also a valid trail byte, so only those bytes after odd runs can be
// invalid, 0x5C, 0x00 or a line end as a second byte.  The masks below find
// them without a branch per byte; where SSE2 is missing, callers walk the
// bytes one by one instead.
#ifndef KWZ_PAIR_SCAN_H
#define KWZ_PAIR_SCAN_H

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define KWZ_PAIR_SCAN 1
#endif

namespace kwz {

#if defined(KWZ_PAIR_SCAN)

// Bit i of each mask stands for byte i of a block of 64.
struct PairMasks {
  std::uint64_t lead;       // 0x81-0x9F, 0xE0-0xFC: may be a lead byte
  std::uint64_t bad_trail;  // 0x00-0x3F, 0x7F, 0xFD-0xFF: no valid trail byte
  std::uint64_t backslash;  // 0x5C
  std::uint64_t nul;        // 0x00
};

// Bits of the 16 bytes in `raw`: which may be a lead byte, which is no valid
// trail byte.
struct LeadTrailBits {
  unsigned lead;
  unsigned bad_trail;
};

inline LeadTrailBits lead_trail_bits(__m128i raw) {
  // Compared as signed bytes after flipping the top bit, so that the order
  // is that of the unsigned values.
  const __m128i v = _mm_xor_si128(raw, _mm_set1_epi8(static_cast<char>(0x80)));
  auto biased = [](int b) { return _mm_set1_epi8(static_cast<char>(b ^ 0x80)); };
  const __m128i lead =
      _mm_or_si128(_mm_and_si128(_mm_cmpgt_epi8(v, biased(0x80)), _mm_cmplt_epi8(v, biased(0xA0))),
                   _mm_and_si128(_mm_cmpgt_epi8(v, biased(0xDF)), _mm_cmplt_epi8(v, biased(0xFD))));
  const __m128i bad =
      _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, biased(0x40)), _mm_cmpgt_epi8(v, biased(0xFC))),
                   _mm_cmpeq_epi8(raw, _mm_set1_epi8(0x7F)));
  return {static_cast<unsigned>(_mm_movemask_epi8(lead)),
          static_cast<unsigned>(_mm_movemask_epi8(bad))};
}

// The masks of the 64 bytes at `p`.
inline PairMasks pair_masks(const unsigned char* p) {
  PairMasks m = {0, 0, 0, 0};
  for (int k = 0; k < 4; ++k) {
    const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const LeadTrailBits bits = lead_trail_bits(raw);
    const int shift = 16 * k;
    m.lead |= static_cast<std::uint64_t>(bits.lead) << shift;
    m.bad_trail |= static_cast<std::uint64_t>(bits.bad_trail) << shift;
    m.backslash |= static_cast<std::uint64_t>(static_cast<unsigned>(
                       _mm_movemask_epi8(_mm_cmpeq_epi8(raw, _mm_set1_epi8(0x5C)))))
                   << shift;
    m.nul |= static_cast<std::uint64_t>(
                 static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(raw, _mm_setzero_si128()))))
             << shift;
  }
  return m;
}

// The bytes that follow a run of odd length of the possible lead bytes
// `lead`: second bytes that are no possible lead byte.  `*odd` carries, from
// one block to the next, whether the run that ended the block so far had odd
// length; it starts at 0 where a character starts.
inline std::uint64_t odd_run_ends(std::uint64_t lead, std::uint64_t* odd) {
  constexpr std::uint64_t EVEN = 0x5555555555555555ULL;
  const std::uint64_t starts = lead & ~(lead << 1);
  // A run that goes on from the last block counts from where it began.
  const std::uint64_t even_start_mask = EVEN ^ *odd;
  const std::uint64_t even_starts = starts & even_start_mask;
  const std::uint64_t odd_starts = starts & ~even_start_mask;
  // Adding a run's first bit carries through the run to the byte after it.
  const std::uint64_t even_carries = lead + even_starts;
  std::uint64_t odd_carries = lead + odd_starts;
  const std::uint64_t carry_out = odd_carries < lead;
  odd_carries |= *odd;
  *odd = carry_out;
  const std::uint64_t even_ends = even_carries & ~lead;
  const std::uint64_t odd_ends = odd_carries & ~lead;
  return (even_ends & ~EVEN) | (odd_ends & EVEN);
}

// Copies up to 64 bytes from `p` into `block`, filled up with 'A', which
// pairs with nothing.
inline const unsigned char* padded_block(unsigned char (&block)[64], const unsigned char* p,
                                         std::size_t n) {
  std::memset(block, 'A', sizeof block);
  std::memcpy(block, p, n);
  return block;
}

#endif

}  // namespace kwz

#endif

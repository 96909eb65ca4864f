// Helpers of the vector kernels: for each instruction set built, in a
// namespace of its own with the same names, loads and stores, masks, and the
// tests for the byte sets of rules.h, taken from their ranges.  The scalar
// helpers at the top work on masks of 64 bytes, bit i for byte i.
#ifndef KWZ_SIMD_H
#define KWZ_SIMD_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rules.h"

#if defined(KWZ_SIMD_SSE2)
#include <emmintrin.h>
#endif
#if defined(KWZ_SIMD_AVX2)
#include <immintrin.h>
// What the AVX2 code may use; the dispatch checks that the processor has it.
#define KWZ_AVX2 __attribute__((target("avx2,popcnt")))
#endif

namespace kwz {

// Of the possible lead bytes `lead` among bytes from a character start,
// those that start a character; bit 0 stands second when `in_trail` is 1.
// After a byte that is no possible lead byte a character starts, so within a
// run of them every second byte from the first starts one.  Adding a run's
// first bit clears the run: the runs that start at an even bit are those
// that the sum clears, and they take the even bits, the others (kept in the
// sum) the odd ones.
inline std::uint64_t lead_starts(std::uint64_t lead, std::uint64_t in_trail = 0) {
  constexpr std::uint64_t EVEN = 0x5555555555555555ULL;
  lead &= ~in_trail;
  const std::uint64_t starts = lead & ~(lead << 1);
  return lead & ((lead + (starts & EVEN)) ^ EVEN);
}

// The run of possible lead bytes `lead` at bit 0, if any: where
// lead_starts(lead, 1) differs from lead_starts(lead), each of its bits
// flipped, the run starting one place on.  Taken apart from the carry, the
// starts of each block wait for nothing but its own bytes.
inline std::uint64_t first_run(std::uint64_t lead) { return lead & ~(lead + 1); }

// The bytes that follow a run of odd length of the possible lead bytes
// `lead`: second bytes that are no possible lead byte.  Every possible lead
// byte is also a valid trail byte, so only these bytes can be invalid, 0x5C
// or a line end as a second byte.  `*odd` carries, from one block of 64 to
// the next, whether the run that ended the block so far had odd length; it
// starts at 0 where a character starts.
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

// Bit i of each mask stands for byte i of a block of 64.
struct PairMasks {
  std::uint64_t lead;       // 0x81-0x9F, 0xE0-0xFC: may be a lead byte
  std::uint64_t bad_trail;  // 0x00-0x3F, 0x7F, 0xFD-0xFF: no valid trail byte
  std::uint64_t backslash;  // 0x5C
  std::uint64_t nul;        // 0x00
};

// Copies up to 64 bytes from `p` into `block`, filled up with 'A', which
// pairs with nothing.
inline const unsigned char* padded_block(unsigned char (&block)[64], const unsigned char* p,
                                         std::size_t n) {
  std::memset(block, 'A', sizeof block);
  std::memcpy(block, p, n);
  return block;
}

// True when no lead byte among the `n` bytes at `p` lacks its valid trail
// byte, by the pair masks that `masks` takes of 64 bytes at a time.  The
// bytes must end where a character ends (at a 0x0A, say).
template <PairMasks (*masks)(const unsigned char*)>
bool no_malformed_pair(const unsigned char* p, std::size_t n) {
  std::uint64_t odd = 0;
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const PairMasks m = masks(p + i);
    if (odd_run_ends(m.lead, &odd) & m.bad_trail) return false;
  }
  if (i < n) {
    unsigned char block[64];
    const PairMasks m = masks(padded_block(block, p + i, n - i));
    if (odd_run_ends(m.lead, &odd) & m.bad_trail) return false;
  }
  return true;
}

#if defined(KWZ_SIMD_SSE2)
namespace sse2 {

using V = __m128i;

inline V load(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
inline void store(unsigned char* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
inline V splat(int b) { return _mm_set1_epi8(static_cast<char>(b)); }
inline unsigned bits_of(V mask) { return static_cast<unsigned>(_mm_movemask_epi8(mask)); }

// A test for a range of bytes, which a flag may switch off: off, it takes no
// byte.  v - lo wraps below lo; moved by 0x80, the signed compare is an
// unsigned one, and nothing is below -0x80.
struct RangeTest {
  V shift, limit;
};

inline RangeTest range_test(ByteRange r, bool on = true) {
  return {splat(0x80 - r.lo), splat(on ? r.hi - r.lo - 0x7F : -0x80)};
}

inline V in(V v, const RangeTest& t) { return _mm_cmplt_epi8(_mm_add_epi8(v, t.shift), t.limit); }

// All ones in the bytes of `v` within `r`, compared unsigned.
inline V in_range(V v, ByteRange r) {
  if (r.lo == r.hi) return _mm_cmpeq_epi8(v, splat(r.lo));
  if (r.lo == 0) return _mm_cmpeq_epi8(_mm_min_epu8(v, splat(r.hi)), v);
  if (r.hi == 0xFF) return _mm_cmpeq_epi8(_mm_max_epu8(v, splat(r.lo)), v);
  return in(v, range_test(r));
}

template <int N>
inline V in_ranges(V v, ByteRanges<N> r) {
  V m = in_range(v, r.r[0]);
  for (int i = 1; i < N; ++i) m = _mm_or_si128(m, in_range(v, r.r[i]));
  return m;
}

// All ones in the lead bytes of `v`; the bits of the bytes that are no
// valid trail byte.
inline V lead_bytes(V v) { return in_ranges(_mm_xor_si128(v, splat(LEAD_FOLD)), FoldedLeadRanges); }
inline unsigned no_trail_bits(V v) {
  return ~bits_of(_mm_andnot_si128(in_ranges(v, TrailHoleRanges), in_ranges(v, TrailSpanRanges))) &
         0xFFFFu;
}

// All ones in byte i where bit i of `bits` is set.
inline V byte_mask(unsigned bits) {
  V x = _mm_cvtsi32_si128(static_cast<int>(bits));
  x = _mm_unpacklo_epi8(x, x);
  x = _mm_unpacklo_epi16(x, x);
  x = _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 1, 0, 0));  // bits 0-7 in bytes 0-7, 8-15 in 8-15
  const V bit = _mm_set_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
  return _mm_cmpeq_epi8(_mm_and_si128(x, bit), bit);
}

// Bits of the 16 bytes of `v`: which may be a lead byte, which is no valid
// trail byte.
struct LeadTrailBits {
  unsigned lead;
  unsigned bad_trail;
};

inline LeadTrailBits lead_trail_bits(V v) { return {bits_of(lead_bytes(v)), no_trail_bits(v)}; }

// Bit i: byte i of the sixteen of `raw`, taken as eight pairs, is out of
// place: an even one that is no lead byte, or an odd one that is no valid
// trail byte.  Each byte in one of two ranges by its parity, tested as
// unsigned by subtracting the first byte of the range and saturating at its
// length.
inline unsigned pair_misfits(V raw) {
  auto by_parity = [](int even, int odd) {
    return _mm_set1_epi16(static_cast<short>(odd << 8 | even));
  };
  const ByteRange lead1 = LeadRanges.r[0], lead2 = LeadRanges.r[1];
  const ByteRange trail1 = TrailRanges.r[0], trail2 = TrailRanges.r[1];
  const V out1 = _mm_subs_epu8(_mm_sub_epi8(raw, by_parity(lead1.lo, trail1.lo)),
                               by_parity(lead1.hi - lead1.lo, trail1.hi - trail1.lo));
  const V out2 = _mm_subs_epu8(_mm_sub_epi8(raw, by_parity(lead2.lo, trail2.lo)),
                               by_parity(lead2.hi - lead2.lo, trail2.hi - trail2.lo));
  return ~bits_of(_mm_cmpeq_epi8(_mm_min_epu8(out1, out2), _mm_setzero_si128())) & 0xFFFFu;
}

// The masks of the 64 bytes at `p`.
inline PairMasks pair_masks(const unsigned char* p) {
  PairMasks m = {0, 0, 0, 0};
  for (int k = 0; k < 4; ++k) {
    const V v = load(p + 16 * k);
    const LeadTrailBits b = lead_trail_bits(v);
    const int shift = 16 * k;
    m.lead |= static_cast<std::uint64_t>(b.lead) << shift;
    m.bad_trail |= static_cast<std::uint64_t>(b.bad_trail) << shift;
    m.backslash |= static_cast<std::uint64_t>(bits_of(_mm_cmpeq_epi8(v, splat(0x5C)))) << shift;
    m.nul |= static_cast<std::uint64_t>(bits_of(_mm_cmpeq_epi8(v, _mm_setzero_si128()))) << shift;
  }
  return m;
}

}  // namespace sse2
#endif

#if defined(KWZ_SIMD_AVX2)
namespace avx2 {

using V = __m256i;

// Every byte value, 32 times over.  The AVX2 code takes its constants from
// here through a pointer that the compiler cannot see through: set from an
// immediate, GCC rebuilds each one in a loop with two instructions and more
// registers, where a load folds into the instruction that uses it.
struct SplatTable {
  alignas(32) unsigned char v[256][32];
};

constexpr SplatTable make_splats() {
  SplatTable t{};
  for (int b = 0; b < 256; ++b) {
    for (int i = 0; i < 32; ++i) t.v[b][i] = static_cast<unsigned char>(b);
  }
  return t;
}

inline constexpr SplatTable Splats = make_splats();

inline const unsigned char* splats() {
  const unsigned char* p = Splats.v[0];
  asm("" : "+r"(p));
  return p;
}

KWZ_AVX2 inline V splat(int b) {
  return _mm256_load_si256(reinterpret_cast<const V*>(splats() + 32 * (b & 0xFF)));
}
KWZ_AVX2 inline V load(const unsigned char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const V*>(p));
}
KWZ_AVX2 inline void store(unsigned char* p, V v) {
  _mm256_storeu_si256(reinterpret_cast<V*>(p), v);
}
KWZ_AVX2 inline unsigned bits_of(V mask) {
  return static_cast<unsigned>(_mm256_movemask_epi8(mask));
}

// A test for a range of bytes known at run time, as the SSE2 one: off (or
// empty), it takes no byte.
struct RangeTest {
  V shift, limit;
};

KWZ_AVX2 inline RangeTest range_test(ByteRange r, bool on = true) {
  return {splat(0x80 - r.lo), splat(on && r.lo <= r.hi ? r.hi - r.lo - 0x7F : -0x80)};
}

KWZ_AVX2 inline V in(V v, const RangeTest& t) {
  return _mm256_cmpgt_epi8(t.limit, _mm256_add_epi8(v, t.shift));
}

// All ones in the bytes of `v` within `r`, compared unsigned.
KWZ_AVX2 inline V in_range(V v, ByteRange r) {
  if (r.lo == r.hi) return _mm256_cmpeq_epi8(v, splat(r.lo));
  if (r.lo == 0) return _mm256_cmpeq_epi8(_mm256_min_epu8(v, splat(r.hi)), v);
  if (r.hi == 0xFF) return _mm256_cmpeq_epi8(_mm256_max_epu8(v, splat(r.lo)), v);
  // v - lo wraps below lo; moved by 0x80, the signed compare is an unsigned one.
  return _mm256_cmpgt_epi8(splat(r.hi - r.lo - 0x7F), _mm256_add_epi8(v, splat(0x80 - r.lo)));
}

template <int N>
KWZ_AVX2 inline V in_ranges(V v, ByteRanges<N> r) {
  V m = in_range(v, r.r[0]);
  for (int i = 1; i < N; ++i) m = _mm256_or_si256(m, in_range(v, r.r[i]));
  return m;
}

// All ones in the lead bytes of `v`; the bits of the bytes that are no
// valid trail byte.
KWZ_AVX2 inline V lead_bytes(V v) {
  return in_ranges(_mm256_xor_si256(v, splat(LEAD_FOLD)), FoldedLeadRanges);
}
KWZ_AVX2 inline unsigned no_trail_bits(V v) {
  // Outside the span or in a hole of it: the bits need no inversion after.
  const ByteRange span = TrailSpanRanges.r[0];
  const V outside =
      _mm256_cmpgt_epi8(_mm256_add_epi8(v, splat(0x80 - span.lo)), splat(span.hi - span.lo - 0x80));
  return bits_of(_mm256_or_si256(outside, in_ranges(v, TrailHoleRanges)));
}

// The sum of the 32 byte lanes of `tally`, each taken unsigned.
KWZ_AVX2 inline std::uint32_t lane_sum(V tally) {
  const V sums = _mm256_sad_epu8(tally, _mm256_setzero_si256());
  return static_cast<std::uint32_t>(_mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) +
                                    _mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3));
}

// All ones in byte i where bit i of `bits` is set.
KWZ_AVX2 inline V byte_mask(unsigned bits) {
  const V spread =
      _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(bits)),
                          _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2,
                                           2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3));
  const V bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ULL));
  return _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
}

}  // namespace avx2
#endif

}  // namespace kwz

#endif

// The scanners with AVX2, 32 bytes at a time.
#include "scanners.h"

namespace kwz {
namespace avx2 {

namespace {

KWZ_AVX2 inline V equals_lf(V v) { return _mm256_cmpeq_epi8(v, splat(0x0A)); }

// The 0x0A among 32-byte steps, counted as the SSE2 kernel counts them.
KWZ_AVX2 std::uint32_t count_newlines(const unsigned char* p, std::size_t n) {
  std::uint32_t count = 0;
  std::size_t i = 0;
  const V lf = splat(0x0A);
  while (n - i >= 128) {
    // A step adds at most 4 to a counter, so 63 steps of 128 bytes stay
    // below 256.
    V tally = _mm256_setzero_si256();
    for (std::size_t steps = 0; steps < 63 && n - i >= 128; ++steps, i += 128) {
      const V a = _mm256_add_epi8(_mm256_cmpeq_epi8(load(p + i), lf),
                                  _mm256_cmpeq_epi8(load(p + i + 32), lf));
      const V b = _mm256_add_epi8(_mm256_cmpeq_epi8(load(p + i + 64), lf),
                                  _mm256_cmpeq_epi8(load(p + i + 96), lf));
      tally = _mm256_sub_epi8(tally, _mm256_add_epi8(a, b));
    }
    count += lane_sum(tally);
  }
  for (; n - i >= 32; i += 32) {
    count += static_cast<std::uint32_t>(__builtin_popcount(bits_of(equals_lf(load(p + i)))));
  }
  for (; i < n; ++i) count += p[i] == 0x0A;
  return count;
}

template <bool lead>
KWZ_AVX2 const unsigned char* find(const unsigned char* p, const unsigned char* end) {
  for (; end - p >= 32; p += 32) {
    const V raw = load(p);
    V stops = _mm256_or_si256(_mm256_cmpeq_epi8(raw, splat(0x0A)),
                              _mm256_cmpeq_epi8(raw, _mm256_setzero_si256()));
    if (lead) stops = _mm256_or_si256(stops, lead_bytes(raw));
    if (const unsigned bits = bits_of(stops)) return p + __builtin_ctz(bits);
  }
  return find_bytewise<lead>(p, end);
}

KWZ_AVX2 PairMasks pair_masks(const unsigned char* p) {
  PairMasks m = {0, 0, 0, 0};
  for (int k = 0; k < 2; ++k) {
    const V v = load(p + 32 * k);
    const int shift = 32 * k;
    m.lead |= std::uint64_t{bits_of(lead_bytes(v))} << shift;
    m.bad_trail |= std::uint64_t{no_trail_bits(v)} << shift;
    m.backslash |= std::uint64_t{bits_of(_mm256_cmpeq_epi8(v, splat(0x5C)))} << shift;
    m.nul |= std::uint64_t{bits_of(_mm256_cmpeq_epi8(v, _mm256_setzero_si256()))} << shift;
  }
  return m;
}

// One pass: the lead and no-trail bytes, and with `count` the line ends, of
// 64 bytes at a time.  The no-trail bytes are taken one byte on, each under
// the byte whose trail byte it would be, so that the last pair of a block
// needs no carry.
template <bool count>
KWZ_AVX2 bool well_formed_blocks(const unsigned char* p, std::size_t n, std::uint32_t* newlines) {
  std::uint64_t in_trail = 0;  // all ones when byte 0 of the block is the trail byte of a pair
  std::uint32_t lines = 0;
  std::size_t i = 0;
  while (n - i > 64) {
    // The line ends are summed in the vector lanes, at most two a step in
    // each, so 127 steps fit.
    const std::size_t steps = (n - i - 1) / 64 < 127 || !count ? (n - i - 1) / 64 : 127;
    const std::size_t stop = i + 64 * steps;
    V tally = _mm256_setzero_si256();
    for (; i < stop; i += 64) {
      const V a = load(p + i), b = load(p + i + 32);
      const std::uint64_t lead = bits_of(lead_bytes(a)) | std::uint64_t{bits_of(lead_bytes(b))}
                                                              << 32;
      const std::uint64_t bad_next =
          no_trail_bits(load(p + i + 1)) | std::uint64_t{no_trail_bits(load(p + i + 33))} << 32;
      // The carry from the block before reaches its first run alone.
      const std::uint64_t starts = lead_starts(lead) ^ (first_run(lead) & in_trail);
      if (starts & bad_next) return false;
      in_trail = 0 - (starts >> 63);
      if (count) tally = _mm256_sub_epi8(tally, _mm256_add_epi8(equals_lf(a), equals_lf(b)));
    }
    if (count) {
      lines += lane_sum(tally);
    }
  }
  std::uint64_t odd = in_trail & 1;
  if (i < n) {
    unsigned char block[64];
    const PairMasks m = pair_masks(padded_block(block, p + i, n - i));
    if (odd_run_ends(m.lead, &odd) & m.bad_trail) return false;
    if (count)
      for (; i < n; ++i) lines += p[i] == 0x0A;
  }
  if (count) *newlines = lines;
  return true;
}

KWZ_AVX2 bool well_formed_lines(const unsigned char* p, std::size_t n, std::uint32_t* newlines) {
  return newlines ? well_formed_blocks<true>(p, n, newlines)
                  : well_formed_blocks<false>(p, n, newlines);
}

}  // namespace

const Scanners scanners = {count_newlines, find<false>, find<true>, pair_masks, well_formed_lines};

}  // namespace avx2
}  // namespace kwz

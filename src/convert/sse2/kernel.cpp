// The SSE2 kernel: the walk with the runs of runs.h, and the transforms
// sixteen bytes at a time.
#include "kernels.h"
#include "sse2/runs.h"
#include "transform_walk.h"

namespace kwz {
namespace sse2 {

namespace {

PieceResult convert_piece(unsigned char* out, const unsigned char* in, std::size_t n,
                          WidthFlags flags, std::uint8_t* prev_class, bool line_ends) {
  return walk<Runs>(out, in, n, flags, prev_class, line_ends);
}

// The transforms as the steps below make them: each kind of character by an
// offset, the kana across the hole at 0x837F by one more, the lead byte of
// kana by one.  Checked against the rules for every character that they
// change; where that fails, the steps are left out and the walk does it all.
constexpr int CASE_OFFSET = 0x20;         // a-z to A-Z and back
constexpr int FULL_CASE_OFFSET = 0x21;    // ａ-ｚ to Ａ-Ｚ and back, on the trail byte
constexpr int KANA_OFFSET = 0x5F;         // hiragana to katakana and back, on the trail byte
constexpr int HIRAGANA_PAST_HOLE = 0xDD;  // hiragana trails above it gain one more
constexpr int KATAKANA_PAST_HOLE = 0x7E;  // katakana trails above it one less

constexpr bool offsets_hold() {
  for (int b = 0; b < 256; ++b) {
    if (in_ranges(b, SmallLetterRanges) && transformed_byte(b, UPPER_HALF) != b - CASE_OFFSET) {
      return false;
    }
    if (in_ranges(b, CapitalLetterRanges) && transformed_byte(b, LOWER_HALF) != b + CASE_OFFSET) {
      return false;
    }
    if (in_ranges(b, FullCapitalTrails) && Swaps.trail[1][b] != b + FULL_CASE_OFFSET) return false;
    if (in_ranges(b, FullSmallTrails) && Swaps.trail[1][b] != b - FULL_CASE_OFFSET) return false;
    if (in_ranges(b, HiraganaTrails) &&
        Swaps.trail[1][b] != b - KANA_OFFSET + (b > HIRAGANA_PAST_HOLE)) {
      return false;
    }
    if (in_ranges(b, KatakanaTrails) &&
        Swaps.trail[2][b] != b + KANA_OFFSET - (b > KATAKANA_PAST_HOLE)) {
      return false;
    }
  }
  // Capitals and small letters stay with lead 0x82; kana move between 0x82 and 0x83.
  return transform_changes(K_UPPER, LOWER_FULL) && transform_changes(K_LOWER, UPPER_FULL) &&
         transform_changes(K_HIRAGANA, HIRA_TO_KATA) &&
         transform_changes(K_KATAKANA, KATA_TO_HIRA) && Swaps.lead[K_UPPER] == 0x82 &&
         Swaps.lead[K_LOWER] == 0x82 && Swaps.lead[K_HIRAGANA] == 0x83 &&
         Swaps.lead[K_KATAKANA] == 0x82;
}

constexpr bool OffsetsHold = offsets_hold();

// The set flags as ranges, and what a pair whose lead byte ended the last
// sixteen bytes hands on to the first byte of the next.
struct Blocks {
  RangeTest upper_half, lower_half, upper_full, lower_full, hira, kata;
  V trail_in;  // all ones in byte 0 when it is a trail byte
  V carried;   // in byte 0: what its pair adds to it
};

Blocks start_blocks(TransformFlags flags) {
  return {range_test(SmallLetterRanges.r[0], flags & UPPER_HALF),
          range_test(CapitalLetterRanges.r[0], flags & LOWER_HALF),
          range_test(FullSmallTrails.r[0], flags & UPPER_FULL),
          range_test(FullCapitalTrails.r[0], flags & LOWER_FULL),
          range_test(HiraganaTrails.r[0], flags & HIRA_TO_KATA),
          range_test(KatakanaTrails.r[0], flags & KATA_TO_HIRA),
          _mm_setzero_si128(),
          _mm_setzero_si128()};
}

// Which groups of flags are set; each instance of the steps below leaves out
// the work of those that are not.
constexpr unsigned DO_LETTERS = 1, DO_CASE = 2, DO_KANA = 4;

// Transforms the sixteen bytes `v` at `p`, reading also p[16]; bit i of
// `firsts` says that byte i starts a double-byte character.  Every character
// at once, without a branch: kana of both kinds and letters mix in any text.
template <unsigned Do>
void transform_16(unsigned char* p, V v, unsigned firsts, Blocks& b) {
  const V next = load(p + 1);
  const V first = byte_mask(firsts);
  const V lead82 = _mm_and_si128(first, _mm_cmpeq_epi8(v, splat(0x82)));
  // What each trail byte gains, in the byte of its lead; the kinds do not overlap.
  V trail_add = _mm_setzero_si128();
  V out = v;
  if (Do & DO_KANA) {
    const V lead83 = _mm_and_si128(first, _mm_cmpeq_epi8(v, splat(0x83)));
    const V hira = _mm_and_si128(lead82, in(next, b.hira));
    const V kata = _mm_and_si128(lead83, in(next, b.kata));
    // Over the hole at 0x837F: hiragana past it gain one more, katakana past
    // it one less.
    const V nf = _mm_xor_si128(next, splat(0x80));
    const V past_hira_hole = _mm_cmpgt_epi8(nf, splat(HIRAGANA_PAST_HOLE ^ 0x80));
    const V past_kata_hole = _mm_cmpgt_epi8(nf, splat(KATAKANA_PAST_HOLE ^ 0x80));
    trail_add = _mm_or_si128(_mm_and_si128(hira, _mm_sub_epi8(splat(-KANA_OFFSET), past_hira_hole)),
                             _mm_and_si128(kata, _mm_add_epi8(splat(KANA_OFFSET), past_kata_hole)));
    // 0x82 to 0x83 is minus all ones, 0x83 to 0x82 plus all ones.
    out = _mm_add_epi8(out, _mm_sub_epi8(kata, hira));
  }
  if (Do & DO_CASE) {
    const V upper = _mm_and_si128(lead82, in(next, b.lower_full));
    const V lower = _mm_and_si128(lead82, in(next, b.upper_full));
    trail_add =
        _mm_or_si128(trail_add, _mm_or_si128(_mm_and_si128(upper, splat(FULL_CASE_OFFSET)),
                                             _mm_and_si128(lower, splat(-FULL_CASE_OFFSET))));
  }
  out = _mm_add_epi8(out, _mm_add_epi8(_mm_slli_si128(trail_add, 1), b.carried));
  b.carried = _mm_srli_si128(trail_add, 15);
  if (Do & DO_LETTERS) {
    // Half-width letters: never a trail byte.
    const V trails = _mm_or_si128(_mm_slli_si128(first, 1), b.trail_in);
    b.trail_in = _mm_srli_si128(first, 15);
    const V letter_add = _mm_or_si128(_mm_and_si128(in(v, b.upper_half), splat(-CASE_OFFSET)),
                                      _mm_and_si128(in(v, b.lower_half), splat(CASE_OFFSET)));
    out = _mm_add_epi8(out, _mm_andnot_si128(trails, letter_add));
  }
  store(p, out);
}

// Bits of the possible lead bytes among 16 bytes.
unsigned lead_bits(V v) { return bits_of(lead_bytes(v)); }

// Transforms the bytes at `line` sixty-four and then sixteen at a time; each
// step also reads the byte after its own.  Stops at a character start at
// least 17 bytes before the end and returns how far it went.
template <unsigned Do>
std::size_t transform_blocks(unsigned char* line, std::size_t n, Blocks b) {
  constexpr bool letters = (Do & DO_LETTERS) != 0;
  std::uint64_t in_trail = 0;
  std::size_t i = 0;
  for (; n - i >= 65; i += 64) {
    unsigned char* const p = line + i;
    const V v0 = load(p), v1 = load(p + 16), v2 = load(p + 32), v3 = load(p + 48);
    const std::uint64_t lead = lead_bits(v0) | std::uint64_t{lead_bits(v1)} << 16 |
                               std::uint64_t{lead_bits(v2)} << 32 |
                               std::uint64_t{lead_bits(v3)} << 48;
    const std::uint64_t firsts = lead_starts(lead, in_trail);
    // The bytes of double-byte characters: without letters to change,
    // sixteen bytes without one are left as they are.
    const std::uint64_t busy = letters ? ~std::uint64_t{0} : firsts | firsts << 1 | in_trail;
    in_trail = firsts >> 63;
    if (busy & 0xFFFF) transform_16<Do>(p, v0, static_cast<unsigned>(firsts & 0xFFFF), b);
    if (busy >> 16 & 0xFFFF) {
      transform_16<Do>(p + 16, v1, static_cast<unsigned>(firsts >> 16 & 0xFFFF), b);
    }
    if (busy >> 32 & 0xFFFF) {
      transform_16<Do>(p + 32, v2, static_cast<unsigned>(firsts >> 32 & 0xFFFF), b);
    }
    if (busy >> 48) transform_16<Do>(p + 48, v3, static_cast<unsigned>(firsts >> 48), b);
  }
  for (; n - i >= 17; i += 16) {
    const V v = load(line + i);
    const std::uint64_t firsts = lead_starts(lead_bits(v), in_trail) & 0xFFFF;
    const bool busy = letters || (firsts | in_trail) != 0;
    in_trail = firsts >> 15;
    if (busy) transform_16<Do>(line + i, v, static_cast<unsigned>(firsts), b);
  }
  if (in_trail) {
    line[i] = static_cast<unsigned char>(line[i] + _mm_cvtsi128_si32(b.carried));
    ++i;
  }
  return i;
}

std::size_t transform_blocks(unsigned char* line, std::size_t n, TransformFlags flags) {
  const Blocks b = start_blocks(flags);
  const unsigned does = ((flags & (UPPER_HALF | LOWER_HALF)) ? DO_LETTERS : 0) |
                        ((flags & (UPPER_FULL | LOWER_FULL)) ? DO_CASE : 0) |
                        ((flags & (HIRA_TO_KATA | KATA_TO_HIRA)) ? DO_KANA : 0);
  switch (does) {
    case DO_LETTERS:
      return transform_blocks<DO_LETTERS>(line, n, b);
    case DO_CASE:
      return transform_blocks<DO_CASE>(line, n, b);
    case DO_KANA:
      return transform_blocks<DO_KANA>(line, n, b);
    case DO_LETTERS | DO_CASE:
      return transform_blocks<DO_LETTERS | DO_CASE>(line, n, b);
    case DO_LETTERS | DO_KANA:
      return transform_blocks<DO_LETTERS | DO_KANA>(line, n, b);
    case DO_CASE | DO_KANA:
      return transform_blocks<DO_CASE | DO_KANA>(line, n, b);
    case DO_LETTERS | DO_CASE | DO_KANA:
      return transform_blocks<DO_LETTERS | DO_CASE | DO_KANA>(line, n, b);
    default:
      return 0;  // nothing to change
  }
}

}  // namespace

std::size_t transform_piece(unsigned char* line, std::size_t n, TransformFlags flags) {
  const std::size_t done = OffsetsHold && n >= 17 ? transform_blocks(line, n, flags) : 0;
  return done + transform_walk(line + done, n - done, flags);
}

const Kernel kernel = {SIMD_SSE2, convert_piece, transform_piece};

}  // namespace sse2
}  // namespace kwz

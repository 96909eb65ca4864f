// Case and kana-kind transforms, in place on a converted line.  Widths never
// change, so the line keeps its length.
#include <cstdint>
#include <cstring>

#include "kwz/convert.h"
#include "tables.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kwz {

namespace {

// What a transform makes of a double-byte character of each kind that one
// converts: its new lead byte, and its new trail byte by lead group.
constexpr unsigned char swapped_trail(int group, int t) {
  switch (pair_kind(group, t)) {
    case P_UPPER:
      return static_cast<unsigned char>(t + 0x21);
    case P_LOWER:
      return static_cast<unsigned char>(t - 0x21);
    case P_HIRAGANA: {
      // 0x9F-0xDD to 0x40-0x7E, 0xDE-0xF1 to 0x80-0x93: over the hole at 0x837F.
      const int k = t - 0x5F;
      return static_cast<unsigned char>(k > 0x7E ? k + 1 : k);
    }
    case P_KATAKANA:
      return static_cast<unsigned char>((t > 0x7E ? t - 1 : t) + 0x5F);
    default:
      return static_cast<unsigned char>(t);
  }
}

struct SwapTable {
  unsigned char trail[4][256];
  unsigned char lead[P_KINDS];
};

constexpr SwapTable make_swaps() {
  SwapTable s{};
  for (int g = 0; g < 4; ++g) {
    for (int t = 0; t < 256; ++t) s.trail[g][t] = swapped_trail(g, t);
  }
  for (int k = 0; k < P_KINDS; ++k) s.lead[k] = k == P_HIRAGANA ? 0x83 : 0x82;
  return s;
}

// 4 x 256 trail bytes by lead group and trail; 14 lead bytes by kind.
constexpr SwapTable Swaps = make_swaps();
static_assert(Swaps.trail[1][0x9F] == 0x40 && Swaps.trail[1][0xDD] == 0x7E &&
                  Swaps.trail[1][0xDE] == 0x80 && Swaps.trail[1][0xF1] == 0x93,
              "ぁ ミ ム ん to katakana");
static_assert(Swaps.trail[2][0x7E] == 0xDD && Swaps.trail[2][0x80] == 0xDE &&
                  Swaps.trail[2][0x93] == 0xF1 && Swaps.trail[2][0x94] == 0x94,
              "ミ ム ン to hiragana; ヴ stays");
static_assert(Swaps.trail[1][0x60] == 0x81 && Swaps.trail[1][0x9A] == 0x79, "Ａ to ａ, ｚ to Ｚ");

// The walk one character at a time: for the bytes that the sixteen-byte
// steps leave at the end, and where SSE2 is missing.  `line` starts at a
// character; returns what transform_piece returns.
std::size_t transform_bytes(unsigned char* line, std::size_t n, TransformFlags flags) {
  const unsigned char* const cls = ByteClasses.v;
  const bool upper = (flags & UPPER_HALF) != 0;
  const bool lower = (flags & LOWER_HALF) != 0;
  // One bit for each kind of double-byte character that a set flag changes.
  std::uint32_t work = 0;
  if (flags & LOWER_FULL) work |= 1u << P_UPPER;
  if (flags & UPPER_FULL) work |= 1u << P_LOWER;
  if (flags & HIRA_TO_KATA) work |= 1u << P_HIRAGANA;
  if (flags & KATA_TO_HIRA) work |= 1u << P_KATAKANA;

  unsigned char* p = line;
  unsigned char* const end = line + n;
  while (p < end) {
    const unsigned char b = *p;
    if (b < 0x80) {
      if (!upper && !lower) {
        // Nothing below 0x80 changes: step over eight bytes at a time.
        while (end - p >= 8) {
          std::uint64_t v;
          std::memcpy(&v, p, 8);
          if (v & 0x8080808080808080ULL) break;
          p += 8;
        }
        while (p < end && *p < 0x80) ++p;
        continue;
      }
      if (lower && b >= 0x41 && b <= 0x5A) {
        *p = static_cast<unsigned char>(b + 0x20);
      } else if (upper && b >= 0x61 && b <= 0x7A) {
        *p = static_cast<unsigned char>(b - 0x20);
      }
      ++p;
      continue;
    }
    // Double-byte characters one after another stay in this loop.  The
    // converter writes only whole pairs, so the trail byte is not checked.
    // Both bytes are written back, changed or not: a select, not a branch.
    while (end - p >= 2 && (cls[*p] & B_LEAD_BIT)) {
      const unsigned char lead = p[0];
      const unsigned char t = p[1];
      const unsigned group = (cls[lead] >> B_GROUP_SHIFT) & 3;
      const unsigned kind = PairKinds.v[group][t];
      // All ones where the kind changes: kana of both kinds mix in any text,
      // so a branch here would guess wrong all the time.
      const auto keep = static_cast<unsigned char>(((work >> kind) & 1) - 1);
      p[0] = static_cast<unsigned char>((Swaps.lead[kind] & ~keep) | (lead & keep));
      p[1] = static_cast<unsigned char>((Swaps.trail[group][t] & ~keep) | (t & keep));
      p += 2;
    }
    if (p == end) break;
    if (cls[*p] & B_LEAD_BIT) return n - 1;  // the line ends inside the character
    if (*p >= 0x80) ++p;  // 0x80, half-width katakana and symbols, 0xA0, 0xFD-0xFF
  }
  return n;
}

#if defined(__SSE2__)

__m128i splat(int b) { return _mm_set1_epi8(static_cast<char>(b)); }

// A test for the bytes lo-hi, compared unsigned: v - lo wraps below lo, and
// the top-bit flip makes the signed compare an unsigned one.  A range whose
// flag is not set takes no byte: nothing is below -0x80.
struct Range {
  __m128i shift;
  __m128i limit;
};

Range range(int lo, int hi, bool on = true) {
  return {splat(0x80 - lo), splat(on ? hi - lo - 0x7F : -0x80)};
}

__m128i in(__m128i v, const Range& r) { return _mm_cmplt_epi8(_mm_add_epi8(v, r.shift), r.limit); }

// All ones in byte i where bit i of `bits` is set.
__m128i byte_mask(unsigned bits) {
  __m128i x = _mm_cvtsi32_si128(static_cast<int>(bits));
  x = _mm_unpacklo_epi8(x, x);
  x = _mm_unpacklo_epi16(x, x);
  x = _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 1, 0, 0));  // bits 0-7 in bytes 0-7, 8-15 in 8-15
  const __m128i bit = _mm_set_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
  return _mm_cmpeq_epi8(_mm_and_si128(x, bit), bit);
}

// Bits of the possible lead bytes 0x81-0x9F, 0xE0-0xFC among 16 bytes.
unsigned lead_bits(__m128i v) {
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_or_si128(in(v, range(0x81, 0x9F)), in(v, range(0xE0, 0xFC)))));
}

// Of the possible lead bytes `lead`, those that start a character; bit 0
// stands second when `in_trail` is 1.  After a byte that is no possible lead
// byte a character starts, so within a run of them every second byte from
// the first starts one.  Adding a run's first bit clears the run: the runs
// that start at an even bit are those that the sum clears.
std::uint64_t char_firsts(std::uint64_t lead, std::uint64_t in_trail) {
  constexpr std::uint64_t EVEN = 0x5555555555555555ULL;
  lead &= ~in_trail;
  const std::uint64_t starts = lead & ~(lead << 1);
  const std::uint64_t even_runs = lead & ~(lead + (starts & EVEN));
  return (even_runs & EVEN) | (lead & ~even_runs & ~EVEN);
}

// The set flags as ranges, and what a pair whose lead byte ended the last
// sixteen bytes hands on to the first byte of the next.
struct Blocks {
  Range upper_half, lower_half, upper_full, lower_full, hira, kata;
  __m128i trail_in;  // all ones in byte 0 when it is a trail byte
  __m128i carried;   // in byte 0: what its pair adds to it
};

Blocks start_blocks(TransformFlags flags) {
  return {range(0x61, 0x7A, flags & UPPER_HALF),
          range(0x41, 0x5A, flags & LOWER_HALF),
          range(0x81, 0x9A, flags & UPPER_FULL),
          range(0x60, 0x79, flags & LOWER_FULL),
          range(0x9F, 0xF1, flags & HIRA_TO_KATA),
          range(0x40, 0x93, flags & KATA_TO_HIRA),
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
void transform_16(unsigned char* p, __m128i v, unsigned firsts, Blocks& b) {
  const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
  const __m128i first = byte_mask(firsts);
  const __m128i lead82 = _mm_and_si128(first, _mm_cmpeq_epi8(v, splat(0x82)));
  // What each trail byte gains, in the byte of its lead; the kinds do not overlap.
  __m128i trail_add = _mm_setzero_si128();
  __m128i out = v;
  if (Do & DO_KANA) {
    const __m128i lead83 = _mm_and_si128(first, _mm_cmpeq_epi8(v, splat(0x83)));
    const __m128i hira = _mm_and_si128(lead82, in(next, b.hira));
    const __m128i kata = _mm_and_si128(lead83, in(next, b.kata));
    // Over the hole at 0x837F: hiragana from 0x82DE gain one more, katakana
    // past it one less.
    const __m128i nf = _mm_xor_si128(next, splat(0x80));
    const __m128i from_de = _mm_cmpgt_epi8(nf, splat(0xDD ^ 0x80));
    const __m128i past_7e = _mm_cmpgt_epi8(nf, splat(0x7E ^ 0x80));
    trail_add = _mm_or_si128(_mm_and_si128(hira, _mm_sub_epi8(splat(-0x5F), from_de)),
                             _mm_and_si128(kata, _mm_add_epi8(splat(0x5F), past_7e)));
    // 0x82 to 0x83 is minus all ones, 0x83 to 0x82 plus all ones.
    out = _mm_add_epi8(out, _mm_sub_epi8(kata, hira));
  }
  if (Do & DO_CASE) {
    const __m128i upper = _mm_and_si128(lead82, in(next, b.lower_full));
    const __m128i lower = _mm_and_si128(lead82, in(next, b.upper_full));
    trail_add = _mm_or_si128(trail_add, _mm_or_si128(_mm_and_si128(upper, splat(0x21)),
                                                     _mm_and_si128(lower, splat(-0x21))));
  }
  out = _mm_add_epi8(out, _mm_add_epi8(_mm_slli_si128(trail_add, 1), b.carried));
  b.carried = _mm_srli_si128(trail_add, 15);
  if (Do & DO_LETTERS) {
    // Half-width letters: never a trail byte.
    const __m128i trails = _mm_or_si128(_mm_slli_si128(first, 1), b.trail_in);
    b.trail_in = _mm_srli_si128(first, 15);
    const __m128i letter_add = _mm_or_si128(_mm_and_si128(in(v, b.upper_half), splat(-0x20)),
                                            _mm_and_si128(in(v, b.lower_half), splat(0x20)));
    out = _mm_add_epi8(out, _mm_andnot_si128(trails, letter_add));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), out);
}

__m128i load(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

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
    const __m128i v0 = load(p), v1 = load(p + 16), v2 = load(p + 32), v3 = load(p + 48);
    const std::uint64_t lead = lead_bits(v0) | std::uint64_t{lead_bits(v1)} << 16 |
                               std::uint64_t{lead_bits(v2)} << 32 |
                               std::uint64_t{lead_bits(v3)} << 48;
    const std::uint64_t firsts = char_firsts(lead, in_trail);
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
    const __m128i v = load(line + i);
    const std::uint64_t firsts = char_firsts(lead_bits(v), in_trail);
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

#endif

}  // namespace

std::size_t transform_piece(unsigned char* line, std::size_t n, TransformFlags flags) {
#if defined(__SSE2__)
  const std::size_t done = n >= 17 ? transform_blocks(line, n, flags) : 0;
  return done + transform_bytes(line + done, n - done, flags);
#else
  return transform_bytes(line, n, flags);
#endif
}

unsigned char* transform_line(unsigned char* line, TransformFlags flags) {
  const std::size_t n = std::strlen(reinterpret_cast<char*>(line));
  line[transform_piece(line, n, flags)] = 0;
  return line;
}

}  // namespace kwz

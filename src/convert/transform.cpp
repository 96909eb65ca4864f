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

// All ones in the bytes of `v` that are lo-hi, compared unsigned: v - lo
// wraps below lo, and the top-bit flip makes the signed compare an unsigned one.
__m128i in_range(__m128i v, int lo, int hi) {
  return _mm_cmplt_epi8(_mm_add_epi8(v, splat(0x80 - lo)), splat(hi - lo - 0x7F));
}

// All ones in byte i where bit i of `bits` is set.
__m128i byte_mask(unsigned bits) {
  __m128i x = _mm_cvtsi32_si128(static_cast<int>(bits));
  x = _mm_unpacklo_epi8(x, x);
  x = _mm_unpacklo_epi16(x, x);
  x = _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 1, 0, 0));  // bits 0-7 in bytes 0-7, 8-15 in 8-15
  const __m128i bit = _mm_set_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
  return _mm_cmpeq_epi8(_mm_and_si128(x, bit), bit);
}

// The bytes at `line` that stand first in a double-byte character, sixteen at
// a time, and every character of those bytes transformed at once, without a
// branch per character: kana of both kinds and letters mix in any text.
// Stops at a character start at least 17 bytes before the end (each step
// also reads the byte after its sixteen) and returns how far it went.
std::size_t transform_blocks(unsigned char* line, std::size_t n, TransformFlags flags) {
  auto when = [flags](unsigned flag) { return _mm_set1_epi8((flags & flag) ? -1 : 0); };
  const __m128i upper_half = when(UPPER_HALF);
  const __m128i lower_half = when(LOWER_HALF);
  const __m128i upper_full = when(UPPER_FULL);
  const __m128i lower_full = when(LOWER_FULL);
  const __m128i hira_to_kata = when(HIRA_TO_KATA);
  const __m128i kata_to_hira = when(KATA_TO_HIRA);
  const bool letters = (flags & (UPPER_HALF | LOWER_HALF)) != 0;
  const __m128i flip = splat(0x80);

  // Byte 0 of the block is the trail byte of a pair that began before it,
  // and what that pair adds to it.
  unsigned in_trail = 0;
  __m128i trail_in = _mm_setzero_si128();
  __m128i carried = _mm_setzero_si128();
  std::size_t i = 0;
  for (; n - i >= 17; i += 16) {
    unsigned char* const p = line + i;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
    // Nothing below 0x80 changes and the block holds nothing else.
    if (!letters && (high | in_trail) == 0) continue;
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));

    // Lead bytes that start a character: within a run of possible lead bytes
    // that starts at a character, every second one.  Adding a run's first bit
    // clears the run, so the runs that start at an even byte are those bits
    // that the sum clears.
    const __m128i vf = _mm_xor_si128(v, flip);
    const __m128i lead_bytes = _mm_or_si128(_mm_and_si128(_mm_cmpgt_epi8(vf, splat(0x80 ^ 0x80)),
                                                          _mm_cmplt_epi8(vf, splat(0xA0 ^ 0x80))),
                                            _mm_and_si128(_mm_cmpgt_epi8(vf, splat(0xDF ^ 0x80)),
                                                          _mm_cmplt_epi8(vf, splat(0xFD ^ 0x80))));
    const unsigned lead = static_cast<unsigned>(_mm_movemask_epi8(lead_bytes)) & ~in_trail;
    const unsigned starts = lead & ~(lead << 1);
    const unsigned even_runs = lead & ~(lead + (starts & 0x5555u));
    const unsigned firsts = (even_runs & 0x5555u) | (lead & ~even_runs & 0xAAAAu);
    in_trail = firsts >> 15;
    const __m128i first = byte_mask(firsts);
    const __m128i trails = _mm_or_si128(_mm_slli_si128(first, 1), trail_in);
    trail_in = _mm_srli_si128(first, 15);

    // Each pair by the byte after its lead.  The four kinds do not overlap.
    const __m128i lead82 = _mm_and_si128(first, _mm_cmpeq_epi8(v, splat(0x82)));
    const __m128i lead83 = _mm_and_si128(first, _mm_cmpeq_epi8(v, splat(0x83)));
    const __m128i hira =
        _mm_and_si128(_mm_and_si128(lead82, hira_to_kata), in_range(next, 0x9F, 0xF1));
    const __m128i kata =
        _mm_and_si128(_mm_and_si128(lead83, kata_to_hira), in_range(next, 0x40, 0x93));
    const __m128i upper =
        _mm_and_si128(_mm_and_si128(lead82, lower_full), in_range(next, 0x60, 0x79));
    const __m128i lower =
        _mm_and_si128(_mm_and_si128(lead82, upper_full), in_range(next, 0x81, 0x9A));
    const __m128i nf = _mm_xor_si128(next, flip);
    // Over the hole at 0x837F: hiragana from 0x82DE gain one more, katakana
    // past it one less.
    const __m128i from_de = _mm_cmpgt_epi8(nf, splat(0xDD ^ 0x80));
    const __m128i past_7e = _mm_cmpgt_epi8(nf, splat(0x7E ^ 0x80));
    const __m128i trail_add = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(hira, _mm_sub_epi8(splat(-0x5F), from_de)),
                     _mm_and_si128(kata, _mm_add_epi8(splat(0x5F), past_7e))),
        _mm_or_si128(_mm_and_si128(upper, splat(0x21)), _mm_and_si128(lower, splat(-0x21))));
    // 0x82 to 0x83 is minus all ones, 0x83 to 0x82 plus all ones.
    __m128i out = _mm_add_epi8(v, _mm_sub_epi8(kata, hira));
    out = _mm_add_epi8(out, _mm_add_epi8(_mm_slli_si128(trail_add, 1), carried));
    carried = _mm_srli_si128(trail_add, 15);

    // Half-width letters: never a trail byte.
    const __m128i letter_add = _mm_or_si128(
        _mm_and_si128(_mm_and_si128(upper_half, in_range(v, 0x61, 0x7A)), splat(-0x20)),
        _mm_and_si128(_mm_and_si128(lower_half, in_range(v, 0x41, 0x5A)), splat(0x20)));
    out = _mm_add_epi8(out, _mm_andnot_si128(trails, letter_add));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), out);
  }
  if (in_trail) {
    line[i] = static_cast<unsigned char>(line[i] + _mm_cvtsi128_si32(carried));
    ++i;
  }
  return i;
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

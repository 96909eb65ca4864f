// What the AVX2 kernel does by byte shuffles: look up tables of up to 96
// entries sixteen or 32 bytes at a time, and pack the one or two output
// bytes of each input byte together.
#ifndef KWZ_AVX2_SHUFFLES_H
#define KWZ_AVX2_SHUFFLES_H

#include <cstdint>

#include "simd.h"
#include "walk.h"

namespace kwz {
namespace avx2 {

// A table of 16-byte parts as look_up takes it: part k as it is for k = 0,
// else the exclusive or of parts k and k - 1.
template <int N>
struct StepTable {
  alignas(16) unsigned char v[N];
};

template <int N>
constexpr StepTable<N> table_steps(const unsigned char (&t)[N]) {
  StepTable<N> s{};
  for (int i = 0; i < N; ++i) s.v[i] = static_cast<unsigned char>(i < 16 ? t[i] : t[i] ^ t[i - 16]);
  return s;
}

// Byte `i` of a table of 16 * `parts` bytes, for each index `i` below
// 16 * `parts`; anything for other indexes.  The table is given as the
// steps of table_steps: with index i - 16k, shuffle k looks up part k for
// the indexes of part k, the same place of part k again for the indexes of
// the parts above, and 0 below (an index of 0x80 or more); the steps undo
// the repeats.
template <int parts>
KWZ_AVX2 inline V look_up(const unsigned char* steps, V i) {
  V r = _mm256_shuffle_epi8(
      _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(steps))), i);
  for (int k = 1; k < parts; ++k) {
    const V t = _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i*>(steps + 16 * k)));
    r = _mm256_xor_si256(r, _mm256_shuffle_epi8(t, _mm256_sub_epi8(i, splat(16 * k))));
  }
  return r;
}

// The steps of table_steps with each 16-byte part twice over, one for each
// half of a register, as look_up_wide takes them.
template <int N>
struct WideSteps {
  alignas(32) unsigned char v[2 * N];
};

template <int N>
constexpr WideSteps<N> wide_steps(const unsigned char (&t)[N]) {
  const StepTable<N> steps = table_steps(t);
  WideSteps<N> s{};
  for (int i = 0; i < 2 * N; ++i) s.v[i] = steps.v[(i / 32) * 16 + i % 16];
  return s;
}

// As look_up, with the parts read from memory by each shuffle: for a table
// used once in a loop, which would otherwise hold six registers.
template <int parts>
KWZ_AVX2 inline V look_up_wide(const unsigned char* steps, V i) {
  V r = _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const V*>(steps)), i);
  for (int k = 1; k < parts; ++k) {
    const V t = _mm256_load_si256(reinterpret_cast<const V*>(steps + 32 * k));
    r = _mm256_xor_si256(r, _mm256_shuffle_epi8(t, _mm256_sub_epi8(i, splat(16 * k))));
  }
  return r;
}

// The ASCII that converts under each choice of the four ASCII flags
// (ascii_choice), and whether it is one run of bytes: under -e every
// printable byte but the space converts, found by one range test instead of
// one for each kind.
struct AsciiRunTable {
  ByteRange run[16];
  bool one[16];
};

constexpr unsigned ascii_choice(WidthFlags f) {
  return ((f >> 8) & 7u) | ((f & FULL_SPACE) ? 8u : 0u);
}

constexpr AsciiRunTable make_ascii_runs() {
  static_assert(FULL_SYMBOLS == 0x100 && FULL_DIGITS == 0x200 && FULL_ALPHA == 0x400,
                "the three kinds are bits 8-10");
  AsciiRunTable t{};
  for (unsigned c = 0; c < 16; ++c) {
    const WidthFlags f =
        static_cast<WidthFlags>((c & 7u) << 8 | ((c & 8u) ? unsigned{FULL_SPACE} : 0u));
    int runs = 0;
    for (int b = 0; b < 0x80; ++b) {
      const bool on = (full_bit_of_ascii(b) & f) != 0;
      const bool before = b > 0 && (full_bit_of_ascii(b - 1) & f) != 0;
      if (on && !before) t.run[c].lo = static_cast<unsigned char>(b), ++runs;
      if (on) t.run[c].hi = static_cast<unsigned char>(b);
    }
    t.one[c] = runs == 1;
  }
  return t;
}

// Derived from full_bit_of_ascii.
inline constexpr AsciiRunTable AsciiRuns = make_ascii_runs();
static_assert(AsciiRuns.one[ascii_choice(FULL_DEFAULT)] &&
                  AsciiRuns.run[ascii_choice(FULL_DEFAULT)].lo == 0x21 &&
                  AsciiRuns.run[ascii_choice(FULL_DEFAULT)].hi == 0x7E &&
                  !AsciiRuns.one[ascii_choice(FULL_SYMBOLS)],
              "-e: ! to ~; the symbols alone in four runs");

// The trail bytes of the full-width forms of ASCII 0x20-0x7F, by
// BACKSLASH_FULL clear / set.  Controls and 0x7F have none and are never read.
struct AsciiTrailTable {
  alignas(16) unsigned char trail[2][96];
};

constexpr AsciiTrailTable make_ascii_trails() {
  AsciiTrailTable t{};
  for (int i = 0; i < 96; ++i) {
    for (int bs = 0; bs < 2; ++bs) {
      t.trail[bs][i] = static_cast<unsigned char>(AsciiFull.code[bs][0x20 + i]);
    }
  }
  return t;
}

// Derived from AsciiFull.
inline constexpr AsciiTrailTable AsciiTrails = make_ascii_trails();
static_assert(AsciiTrails.trail[0][0x21 - 0x20] == 0x49 &&
                  AsciiTrails.trail[1][0x5C - 0x20] == 0x5F,
              "! and the backslash byte as ＼");
inline constexpr StepTable<96> AsciiTrailSteps[2] = {table_steps(AsciiTrails.trail[0]),
                                                     table_steps(AsciiTrails.trail[1])};

// Every byte with a full-width form lies in 0x20-0x7F, where the table reaches.
static_assert(ranges_of<1>(byte_set([](int b) { return full_bit_of_ascii(b) != 0; })).r[0].lo >=
                  0x20,
              "the ASCII trail table starts at 0x20");

// Which ASCII converts under the flags of a call, as ascii_forms tests it:
// each kind by its own flag, or the one run of bytes where it is one.
struct AsciiOn {
  V digits, alpha, space, symbols;  // all ones where the kind converts
  RangeTest run;
  bool one_run;
  const unsigned char* trail_steps;  // AsciiTrailSteps by BACKSLASH_FULL
};

KWZ_AVX2 inline AsciiOn ascii_on(WidthFlags f) {
  return {splat((f & FULL_DIGITS) ? 0xFF : 0),
          splat((f & FULL_ALPHA) ? 0xFF : 0),
          splat((f & FULL_SPACE) ? 0xFF : 0),
          splat((f & FULL_SYMBOLS) ? 0xFF : 0),
          range_test(AsciiRuns.run[ascii_choice(f)]),
          AsciiRuns.one[ascii_choice(f)],
          AsciiTrailSteps[(f & BACKSLASH_FULL) ? 1 : 0].v};
}

// The full-width forms of the bytes of `v` taken as ASCII: `full` all ones
// where one converts, `lead` and `trail` its two bytes there.
struct AsciiForms {
  V full, lead, trail;
};

KWZ_AVX2 inline AsciiForms ascii_forms(V v, const AsciiOn& on) {
  const V digit = in_ranges(v, DigitRanges);
  const V alpha = in_ranges(v, AlphaRanges);
  const V alnum = _mm256_or_si256(digit, alpha);
  V full = in(v, on.run);
  if (!on.one_run) {
    const V symbol = _mm256_andnot_si256(alnum, in_ranges(v, PrintableRanges));
    full = _mm256_or_si256(
        _mm256_or_si256(_mm256_and_si256(digit, on.digits), _mm256_and_si256(alpha, on.alpha)),
        _mm256_or_si256(_mm256_and_si256(in_ranges(v, SpaceRanges), on.space),
                        _mm256_and_si256(symbol, on.symbols)));
  }
  return {full, _mm256_sub_epi8(splat(AsciiSymbolLead), alnum),  // one more for digits, letters
          look_up<6>(on.trail_steps, _mm256_sub_epi8(v, splat(0x20)))};
}

// For each choice of 8 output slots to keep: the shuffle that packs them to
// the front, and how many there are.
struct PackTable {
  alignas(16) unsigned char shuffle[256][16];
  unsigned char count[256];
};

constexpr PackTable make_pack() {
  PackTable t{};
  for (int m = 0; m < 256; ++m) {
    int n = 0;
    for (int slot = 0; slot < 8; ++slot) {
      if (m & (1 << slot)) t.shuffle[m][n++] = static_cast<unsigned char>(slot);
    }
    t.count[m] = static_cast<unsigned char>(n);
    while (n < 16) t.shuffle[m][n++] = 0x80;  // zero
  }
  return t;
}

inline constexpr PackTable Pack = make_pack();
static_assert(Pack.count[0xFF] == 8 && Pack.shuffle[0xA2][0] == 1 && Pack.shuffle[0xA2][2] == 7 &&
                  Pack.shuffle[0xA2][3] == 0x80,
              "all kept; slots 1, 5 and 7");

// Writes the slots of `v` (its low eight bytes) that `keep` names, packed,
// at `*w`, eight bytes in all, and moves `*w` past those that count.
KWZ_AVX2 inline void pack8(unsigned char** w, __m128i v, unsigned keep) {
  const __m128i s = _mm_load_si128(reinterpret_cast<const __m128i*>(Pack.shuffle[keep]));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(*w), _mm_shuffle_epi8(v, s));
  *w += Pack.count[keep];
}

// The sixteen slots of `v` that the sixteen bits of `keep` name.
KWZ_AVX2 inline void pack16(unsigned char** w, __m128i v, unsigned keep) {
  pack8(w, v, keep & 0xFF);
  pack8(w, _mm_srli_si128(v, 8), (keep >> 8) & 0xFF);
}

// The slots of 32 bytes, each byte's lead slot then its byte slot, as four
// registers of eight bytes' slots: bytes 0-7, 8-15, 16-23 and 24-31.  Each
// half of a 256-bit register interleaves its own bytes: bytes 0-7 and 16-23
// in the low interleave, 8-15 and 24-31 in the high one.
struct Slots {
  __m128i part[4];
};

KWZ_AVX2 inline Slots slots_of(V lead, V byte) {
  const V low = _mm256_unpacklo_epi8(lead, byte);
  const V hi = _mm256_unpackhi_epi8(lead, byte);
  return {{_mm256_castsi256_si128(low), _mm256_castsi256_si128(hi),
           _mm256_extracti128_si256(low, 1), _mm256_extracti128_si256(hi, 1)}};
}

// For each choice of which of 8 bytes take two output bytes: the shuffle
// that packs their 16 slots, lead slot and byte slot in turn, keeping every
// byte slot and the lead slots of those bytes.
struct GrowTable {
  alignas(16) unsigned char shuffle[256][16];
};

constexpr GrowTable make_grow() {
  GrowTable t{};
  for (int m = 0; m < 256; ++m) {
    int n = 0;
    for (int b = 0; b < 8; ++b) {
      if (m & (1 << b)) t.shuffle[m][n++] = static_cast<unsigned char>(2 * b);
      t.shuffle[m][n++] = static_cast<unsigned char>(2 * b + 1);
    }
    while (n < 16) t.shuffle[m][n++] = 0x80;  // zero
  }
  return t;
}

inline constexpr GrowTable Grow = make_grow();
static_assert(Grow.shuffle[0x05][0] == 0 && Grow.shuffle[0x05][2] == 3 &&
                  Grow.shuffle[0x05][3] == 4 && Grow.shuffle[0x05][10] == 0x80,
              "bytes 0 and 2 take two");

// Packs the slots of 32 bytes (slots_of), where every byte keeps its
// byte slot and those of `grow` their lead slot too: eight bytes by one
// shuffle.  Writes 16 bytes for each eight.
KWZ_AVX2 inline void pack_grown(unsigned char** w, V lead, V byte, unsigned grow) {
  const Slots slots = slots_of(lead, byte);
  for (int k = 0; k < 4; ++k) {
    const unsigned g = (grow >> (8 * k)) & 0xFF;
    const __m128i s = _mm_load_si128(reinterpret_cast<const __m128i*>(Grow.shuffle[g]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(*w), _mm_shuffle_epi8(slots.part[k], s));
    *w += 8 + static_cast<unsigned>(__builtin_popcount(g));
  }
}

// For each choice of what each of 8 bytes writes, by the digits of its
// index in base 3 (byte b by digit b): 0 its byte slot, 1 its lead slot and
// its byte slot, 2 nothing; the shuffle that packs those of their 16 slots,
// and how many there are.
struct ThreeWayTable {
  alignas(16) unsigned char shuffle[6561][16];
  unsigned char count[6561];
};

constexpr ThreeWayTable make_three_way() {
  ThreeWayTable t{};
  for (int m = 0; m < 6561; ++m) {
    int n = 0;
    for (int b = 0, digits = m; b < 8; ++b, digits /= 3) {
      if (digits % 3 == 2) continue;
      if (digits % 3 == 1) t.shuffle[m][n++] = static_cast<unsigned char>(2 * b);
      t.shuffle[m][n++] = static_cast<unsigned char>(2 * b + 1);
    }
    t.count[m] = static_cast<unsigned char>(n);
    while (n < 16) t.shuffle[m][n++] = 0x80;  // zero
  }
  return t;
}

inline constexpr ThreeWayTable ThreeWay = make_three_way();
static_assert(ThreeWay.shuffle[1 + 2 * 3][0] == 0 && ThreeWay.shuffle[1 + 2 * 3][2] == 5 &&
                  ThreeWay.shuffle[1 + 2 * 3][8] == 0x80 && ThreeWay.count[1 + 2 * 3] == 8,
              "byte 0 takes two, byte 1 none");

// Packs the slots of 32 bytes (slots_of), where the bytes of `grow` keep
// both slots, those of `drop` none and the others their byte slot: eight
// bytes by one shuffle.  Writes 16 bytes for each eight.
KWZ_AVX2 inline void pack_three_way(unsigned char** w, V lead, V byte, V grow, V drop) {
  const Slots slots = slots_of(lead, byte);
  // Each byte's digit, then those of eight bytes as one number: pairs of
  // digits by 1 and 3, pairs of those by 1 and 9 (and 81 and 729), and the
  // two halves of each eight bytes added.
  const V digit = _mm256_or_si256(_mm256_sub_epi8(_mm256_setzero_si256(), grow),
                                  _mm256_and_si256(drop, splat(2)));
  const V fours = _mm256_madd_epi16(_mm256_maddubs_epi16(digit, _mm256_set1_epi16(0x0301)),
                                    _mm256_set1_epi64x(0x02D9005100090001));
  const V eights = _mm256_add_epi32(fours, _mm256_srli_epi64(fours, 32));
  const __m128i low = _mm256_castsi256_si128(eights), high = _mm256_extracti128_si256(eights, 1);
  const unsigned m[4] = {static_cast<unsigned>(_mm_cvtsi128_si32(low)),
                         static_cast<unsigned>(_mm_extract_epi32(low, 2)),
                         static_cast<unsigned>(_mm_cvtsi128_si32(high)),
                         static_cast<unsigned>(_mm_extract_epi32(high, 2))};
  for (int k = 0; k < 4; ++k) {
    const __m128i s = _mm_load_si128(reinterpret_cast<const __m128i*>(ThreeWay.shuffle[m[k]]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(*w), _mm_shuffle_epi8(slots.part[k], s));
    *w += ThreeWay.count[m[k]];
  }
}

// What the chunks do with the pairs of lead 0x82 and 0x83 under flag words
// that convert pairs too: those with a trail byte in `stops` (by lead byte -
// 0x82) end them; those of `look_lead` (0 for none) with a trail byte in
// `look_span` are looked up from the tables of pairs.cpp (`look_lo`, `first`,
// `second`, as PairLookups holds them, and `outputs`, the group's block of
// PairOutputs).
struct ChunkPairs {
  ByteRange stops[2];
  unsigned char look_lead;
  ByteRange look_span;
  unsigned char look_lo;
  const unsigned char* first;
  const unsigned char* second;
  const std::uint32_t* outputs;
};

// The AVX2 kernel's chunks, chunks.cpp: conversion to full width 32 bytes at
// a time, for flag words under which no double-byte character converts; with
// `pairs`, for the others, up to a pair that they do not take (see chunks).
bool chunks_serve(WidthFlags flags);
ChunkStop chunks_to_full(const unsigned char* in, unsigned char* out, const unsigned char* end,
                         WidthFlags flags, std::uint8_t prev_class,
                         const ChunkPairs* pairs = nullptr);

// pairs.cpp: conversion 64 bytes at a time for flag words that convert
// double-byte characters, up to a block with a half-width kana.
bool pairs_serve(WidthFlags flags);
ChunkStop pairs_to_half(const unsigned char* in, unsigned char* out, const unsigned char* end,
                        WidthFlags flags, const Plan& plan, std::uint8_t prev_class);

}  // namespace avx2
}  // namespace kwz

#endif

// Width conversion of one line: half-width bytes to full-width characters and
// full-width characters to half-width bytes, both in one left-to-right pass.
#include "kwz/convert.h"

#include <cstdint>
#include <cstring>

#include "pair_scan.h"
#include "tables.h"
#include "wide_chunks.h"
#include "wide_simd.h"

namespace kwz {

namespace {

// The -e bits that convert bytes below 0x80.
constexpr WidthFlags ASCII_FLAGS = FULL_SYMBOLS | FULL_DIGITS | FULL_ALPHA | FULL_SPACE;
constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;

// True when no lead byte among the `n` bytes at `p` lacks its valid trail
// byte.  The bytes must end where a character ends (at a 0x0A, say).
bool well_formed(const unsigned char* p, std::size_t n) {
#if defined(KWZ_PAIR_SCAN)
  std::uint64_t odd = 0;
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const PairMasks m = pair_masks(p + i);
    if (odd_run_ends(m.lead, &odd) & m.bad_trail) return false;
  }
  if (i < n) {
    unsigned char block[64];
    const PairMasks m = pair_masks(padded_block(block, p + i, n - i));
    if (odd_run_ends(m.lead, &odd) & m.bad_trail) return false;
  }
  return true;
#else
  (void)p;
  (void)n;
  return false;  // let the walk find out
#endif
}

// Copies from `*p` (a character start) to `*q` the run of double-byte
// characters, sixteen bytes at a time, and moves both on to the first even
// offset whose byte is no lead byte or whose next byte is no valid trail
// byte.  Each step stores all sixteen bytes (sixteen left in the input leave
// thirty-two in the output).  It stops short of the last sixteen bytes; the
// caller walks on from there.
void copy_pair_run(const unsigned char** pp, unsigned char** qq, const unsigned char* end) {
#if defined(KWZ_PAIR_SCAN)
  const unsigned char* p = *pp;
  unsigned char* q = *qq;
  while (end - p >= 16) {
    const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const LeadTrailBits bits = lead_trail_bits(raw);
    // Bit 2k: the character at offset 2k is no whole pair.
    const unsigned fail = ((~bits.lead) | (bits.bad_trail >> 1)) & 0x5555u;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q), raw);
    if (fail != 0) {
      const auto ok = static_cast<unsigned>(__builtin_ctz(fail));
      p += ok;
      q += ok;
      break;
    }
    p += 16;  // a constant step lets the next load start before this one is tested
    q += 16;
  }
  *pp = p;
  *qq = q;
#else
  (void)pp;
  (void)qq;
  (void)end;
#endif
}

// Copies from `*p` to `*q` the run of bytes below 0x80, sixteen bytes at a
// time while at least sixteen are left, and moves both on.
void copy_ascii(const unsigned char** p, unsigned char** q, const unsigned char* end) {
#if defined(KWZ_PAIR_SCAN)
  const unsigned char* r = *p;
  unsigned char* w = *q;
  while (end - r >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (high != 0) {
      const auto ok = static_cast<unsigned>(__builtin_ctz(high));
      r += ok;
      w += ok;
      break;
    }
    r += 16;
    w += 16;
  }
  *p = r;
  *q = w;
#else
  (void)p;
  (void)q;
  (void)end;
#endif
}

// The number of bits set in the low sixteen of `x`, without the instruction
// that not every x86-64 has.
unsigned bit_count16(unsigned x) {
  x = x - ((x >> 1) & 0x5555u);
  x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
  x = (x + (x >> 4)) & 0x0F0Fu;
  return (x + (x >> 8)) & 0x1Fu;
}

// Converts from `*p` to `*q` the run of bytes below 0x80 by `ascii`, the
// actions for `flags`, sixteen bytes at a time while at least sixteen are
// left, and moves both on.  Each step converts all sixteen bytes as if they
// were ASCII, one after another with no branch, then moves on by those before
// the first byte of 0x80 or above: what the others wrote lies past the new
// end of the output and is written over.  Sixteen bytes left in the input
// leave room for thirty-two in the output.
void convert_ascii(const unsigned char** p, unsigned char** q, const unsigned char* end,
                   const AsciiAction* ascii, WidthFlags flags) {
#if defined(KWZ_PAIR_SCAN)
  const AsciiKindsOn on = ascii_kinds_on(flags);
  const unsigned char* r = *p;
  unsigned char* w = *q;
  while (end - r >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
    const __m128i two = ascii_kinds(v, on).grow;  // the bytes that become two
    // One load for eight input bytes and one for each action (its two
    // bytes, then its length) keep the loads below the stores.
    unsigned char* o = w;
    for (int half = 0; half < 2; ++half) {
      std::uint64_t eight;
      std::memcpy(&eight, r + 8 * half, 8);
      for (int k = 0; k < 8; ++k) {
        std::uint32_t a;
        std::memcpy(&a, &ascii[(eight >> (8 * k)) & 0x7F], 4);
        const auto out = static_cast<std::uint16_t>(a);
        std::memcpy(o, &out, 2);
        o += (a >> 16) & 0xFF;
      }
    }
    const auto grown = static_cast<unsigned>(_mm_movemask_epi8(two));
    if (high != 0) {
      const auto n = static_cast<unsigned>(__builtin_ctz(high));
      r += n;
      w += n + bit_count16(grown & ((1u << n) - 1));
      break;
    }
    r += 16;
    w += 16 + bit_count16(grown);
  }
  *p = r;
  *q = w;
#else
  (void)p;
  (void)q;
  (void)end;
  (void)ascii;
  (void)flags;
#endif
}

// The flags that convert pairs of each lead group, as a number: for 0x81 the
// symbols, the kana symbols, the space and the backslash choice; for 0x82
// digits, letters and hiragana; for 0x83 katakana; none for the rest.
constexpr unsigned step_variant(WidthFlags f, int group) {
  auto bit = [f](WidthFlags b, unsigned v) { return (f & b) ? v : 0u; };
  if (group == 0) {
    return bit(HALF_SYMBOLS, 1) | bit(HALF_KANA_SYMBOLS, 2) | bit(HALF_SPACE, 4) |
           bit(BACKSLASH_FULL, 8);
  }
  if (group == 1) return bit(HALF_DIGITS, 1) | bit(HALF_ALPHA, 2) | bit(HALF_HIRAGANA, 4);
  if (group == 2) return bit(HALF_KATAKANA, 1);
  return 0;
}

// What one call of the walk derives from its flags: for each kind of
// double-byte character whether it converts and what class it leaves, and
// for each class of half-width byte whether it converts, with and without a
// half-width letter before it.  A few dozen bytes, set up once per call.
struct Plan {
  std::uint32_t pair_conv[8];        // bit per A_* kind, by prev_class (for ・゛゜ー)
  std::uint32_t pair_conv_any;       // bit per A_* kind that converts after some class
  std::uint32_t space_short;         // bit A_SPACE when the ideographic space becomes one space
  unsigned char pair_prev[A_KINDS];  // the class left, or PAIR_KEEPS
  unsigned char high_conv[8][2];     // by B_* class, then prev_class == CLS_HALF_KANA
  std::uint16_t step_base[4];        // by lead group: where its PairSteps block starts
};

constexpr Plan make_plan(WidthFlags f) {
  Plan s{};
  const bool symbols = (f & HALF_SYMBOLS) != 0;
  const bool backslash_full = (f & BACKSLASH_FULL) != 0;
  std::uint32_t c = 0;
  if (f & (HALF_SPACE | HALF_SYMBOLS)) c |= 1u << A_SPACE;
  if (f & HALF_KANA_SYMBOLS) c |= 1u << A_KANA_FIXED;
  if (symbols) c |= 1u << A_SYMBOL;
  if (symbols && !backslash_full) c |= 1u << A_YEN;
  if (symbols && backslash_full) c |= 1u << A_BACKSLASH;
  if (f & HALF_DIGITS) c |= 1u << A_DIGIT;
  if (f & HALF_ALPHA) c |= 1u << A_ALPHA;
  if (f & HALF_HIRAGANA) c |= 1u << A_HIRAGANA;
  if (f & HALF_KATAKANA) c |= 1u << A_KATAKANA;
  for (unsigned char& k : s.pair_prev) k = PAIR_KEEPS;
  if (f & (HALF_SPACE | HALF_SYMBOLS)) s.pair_prev[A_SPACE] = CLS_DOUBLE;
  if (symbols) {
    s.pair_prev[A_SYMBOL] = s.pair_prev[A_YEN] = s.pair_prev[A_BACKSLASH] = CLS_DOUBLE;
  }
  s.pair_prev[A_DIGIT] = s.pair_prev[A_ALPHA] = s.pair_prev[A_OTHER] = CLS_DOUBLE;
  s.pair_prev[A_HIRAGANA] = s.pair_prev[A_HIRAGANA_ROW] = CLS_HIRAGANA;
  s.pair_prev[A_KATAKANA] = s.pair_prev[A_KATAKANA_ROW] = CLS_KATAKANA;
  for (int k = 0; k < 8; ++k) {
    WidthFlags bit = HALF_KANA_SYMBOLS;
    if (k == CLS_HIRAGANA) bit = HALF_HIRAGANA;
    if (k == CLS_KATAKANA) bit = HALF_KATAKANA;
    s.pair_conv[k] = c | ((f & bit) ? 1u << A_KANA_CONTEXT : 0u);
    s.pair_conv_any |= s.pair_conv[k];
  }
  const bool kana_symbols = (f & FULL_KANA_SYMBOLS) != 0;
  const bool letters = (f & (FULL_KATAKANA | FULL_HIRAGANA)) != 0;
  for (int hk = 0; hk < 2; ++hk) {
    s.high_conv[B_KANA_PUNCT][hk] = kana_symbols;
    s.high_conv[B_DOT_BAR][hk] = hk ? letters : kana_symbols;
    s.high_conv[B_MARK][hk] = kana_symbols || (hk && letters);
  }
  s.space_short = (f & HALF_SPACE) ? 0u : 1u << A_SPACE;
  s.step_base[0] = static_cast<std::uint16_t>(256 * step_variant(f, 0));
  s.step_base[1] = static_cast<std::uint16_t>(256 * (16 + step_variant(f, 1)));
  s.step_base[2] = static_cast<std::uint16_t>(256 * (24 + step_variant(f, 2)));
  s.step_base[3] = 256 * 26;
  return s;
}

// What a pair becomes under the flags that its lead group reads, as one
// word: in bits 0-15 what to exclusive-or into the pair (lead byte low) to
// get its output, in bits 16-23 the class it leaves or PAIR_KEEPS, in bits
// 24-31 how many output bytes count.  ・゛゜ー, converted by the class before
// them, stand as if they were not converted, with STEP_BY_CLASS set.  27
// blocks of 256 by trail byte: 16 variants for lead 0x81, 8 for 0x82, 2 for
// 0x83, 1 for the rest.
constexpr std::uint32_t STEP_BY_CLASS = 1u << 22;

struct PairStepTable {
  std::uint32_t v[27 * 256];
};

constexpr std::uint32_t pair_step_word(const Plan& plan, int group, int t) {
  const PairAction& a = PairActions.v[group][t];
  const unsigned kind = a.kind;
  if (kind == A_KANA_CONTEXT) return 2u << 24 | STEP_BY_CLASS | unsigned(PAIR_KEEPS) << 16;
  const bool conv = ((plan.pair_conv[CLS_DOUBLE] >> kind) & 1) != 0;
  const unsigned len = a.len - ((plan.space_short >> kind) & 1);
  const unsigned pair = static_cast<unsigned>(0x81 + (group < 3 ? group : 0)) | unsigned(t) << 8;
  const unsigned half = a.half[0] | unsigned(a.half[1]) << 8;
  return (conv ? pair ^ half : 0u) | (conv ? len : 2u) << 24 |
         static_cast<std::uint32_t>(plan.pair_prev[kind]) << 16;
}

constexpr PairStepTable make_pair_steps() {
  PairStepTable s{};
  for (unsigned v = 0; v < 27; ++v) {
    // Block v: its group and a flag word with that variant.
    const int group = v < 16 ? 0 : v < 24 ? 1 : v < 26 ? 2 : 3;
    WidthFlags f = 0;
    const unsigned k = v < 16 ? v : v < 24 ? v - 16 : v - 24;
    if (group == 0) {
      f = static_cast<WidthFlags>(((k & 1) ? HALF_SYMBOLS : 0) | ((k & 2) ? HALF_KANA_SYMBOLS : 0) |
                                  ((k & 4) ? HALF_SPACE : 0) | ((k & 8) ? BACKSLASH_FULL : 0));
    } else if (group == 1) {
      f = static_cast<WidthFlags>(((k & 1) ? HALF_DIGITS : 0) | ((k & 2) ? HALF_ALPHA : 0) |
                                  ((k & 4) ? HALF_HIRAGANA : 0));
    } else if (group == 2) {
      f = (k & 1) ? HALF_KATAKANA : 0;
    }
    const Plan plan = make_plan(f);
    for (int t = 0; t < 256; ++t) s.v[v * 256 + t] = pair_step_word(plan, group, t);
  }
  return s;
}

inline constexpr PairStepTable PairSteps = make_pair_steps();
static_assert(make_plan(HALF_DEFAULT).step_base[0] == 256 &&
                  make_plan(HALF_DEFAULT).step_base[1] == 256 * (16 + 3) &&
                  make_plan(HALF_DEFAULT).step_base[2] == 256 * 25,
              "-j: symbols, digits and letters, katakana");
static_assert(PairSteps.v[256 + 0x49] == ((0x0021u ^ 0x4981u) | 1u << 24 | CLS_DOUBLE << 16),
              "！ gives ! under -jp");
static_assert(PairSteps.v[0x49] == (2u << 24 | unsigned(PAIR_KEEPS) << 16), "！ stays without -jp");
static_assert(PairSteps.v[256 * (16 + 4) + 0xAA] ==
                  ((0xDEB6u ^ 0xAA82u) | 2u << 24 | CLS_HIRAGANA << 16),
              "が gives ｶﾞ under -jh");
static_assert(PairSteps.v[256 * 26 + 0x9F] == (2u << 24 | CLS_DOUBLE << 16), "kanji stay");

// Converts from `*pp` to `*qq` the double-byte characters eight at a time
// while at least sixteen bytes are left, and moves both on; sets `*prev_io`
// as the pairs one by one would.  Each step finds the pairs' words in
// PairSteps at once, so that a pair costs one lookup and no branch; the class
// of a step is that of its last pair that sets one, but a step that holds
// ・゛゜ー, when a flag converts them, follows the class pair by pair.  Stops
// at the first byte that starts no whole pair, and returns true, or where
// fewer than sixteen bytes are left.
bool convert_pair_blocks(const unsigned char** pp, unsigned char** qq, const unsigned char* end,
                         const Plan& plan, std::uint8_t* prev_io) {
#if defined(KWZ_PAIR_SCAN)
  const unsigned char* p = *pp;
  unsigned char* q = *qq;
  std::uint8_t prev = *prev_io;
  bool stopped = false;
  const __m128i base3 = _mm_set1_epi16(static_cast<short>(plan.step_base[3]));
  auto base_xor = [&plan](int g) {
    return _mm_set1_epi16(static_cast<short>(plan.step_base[g] ^ plan.step_base[3]));
  };
  const __m128i base0 = base_xor(0), base1 = base_xor(1), base2 = base_xor(2);
  const __m128i context =
      _mm_set1_epi16(static_cast<short>((plan.pair_conv_any >> A_KANA_CONTEXT) & 1 ? 0xFFFF : 0));
  // Even bytes must be lead bytes, odd ones valid trail bytes: each in one of
  // two ranges, tested as unsigned by subtracting the first byte of the range
  // and saturating at its length.
  auto by_parity = [](int even, int odd) {
    return _mm_set1_epi16(static_cast<short>(odd << 8 | even));
  };
  const __m128i first1 = by_parity(0x81, 0x40), span1 = by_parity(0x9F - 0x81, 0x7E - 0x40);
  const __m128i first2 = by_parity(0xE0, 0x80), span2 = by_parity(0xFC - 0xE0, 0xFC - 0x80);
  const __m128i zero = _mm_setzero_si128();
  while (end - p >= 16) {
    const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i out1 = _mm_subs_epu8(_mm_sub_epi8(raw, first1), span1);
    const __m128i out2 = _mm_subs_epu8(_mm_sub_epi8(raw, first2), span2);
    // Bit i: byte i is out of place, so the pair holding it is no whole one.
    const unsigned fail =
        ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(out1, out2), zero))) &
        0xFFFFu;
    if (fail & 3) {
      stopped = true;
      break;
    }
    // Lanes of 16 bits, lead byte low: the block of the lead's group, plus the trail.
    const __m128i lead = _mm_and_si128(raw, _mm_set1_epi16(0x00FF));
    auto lead_is = [lead](int b) {
      return _mm_cmpeq_epi16(lead, _mm_set1_epi16(static_cast<short>(b)));
    };
    const __m128i base = _mm_xor_si128(
        _mm_xor_si128(base3, _mm_and_si128(lead_is(0x81), base0)),
        _mm_xor_si128(_mm_and_si128(lead_is(0x82), base1), _mm_and_si128(lead_is(0x83), base2)));
    const __m128i index = _mm_add_epi16(base, _mm_srli_epi16(raw, 8));
    auto pair_is = [raw](int c) {
      return _mm_cmpeq_epi16(raw, _mm_set1_epi16(static_cast<short>((c & 0xFF) << 8 | c >> 8)));
    };
    const __m128i marks =
        _mm_and_si128(_mm_or_si128(_mm_or_si128(pair_is(0x8145), pair_is(0x814A)),
                                   _mm_or_si128(pair_is(0x814B), pair_is(0x815B))),
                      context);
    // The eight indices in two words: moved out once, not lane by lane.
    const auto lo = static_cast<std::uint64_t>(_mm_cvtsi128_si64(index));
    const auto hi = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(index, index)));
    const std::uint16_t at[8] = {
        static_cast<std::uint16_t>(lo),       static_cast<std::uint16_t>(lo >> 16),
        static_cast<std::uint16_t>(lo >> 32), static_cast<std::uint16_t>(lo >> 48),
        static_cast<std::uint16_t>(hi),       static_cast<std::uint16_t>(hi >> 16),
        static_cast<std::uint16_t>(hi >> 32), static_cast<std::uint16_t>(hi >> 48)};
    // Whole pairs before the first that is not: all eight, or fewer at a run's end.
    const int n = fail != 0 ? __builtin_ctz(fail) / 2 : 8;
    const unsigned lanes = (1u << (2 * n)) - 1;
    if ((static_cast<unsigned>(_mm_movemask_epi8(marks)) & lanes) != 0) {
      // The class before each pair decides ・゛゜ー: follow it pair by pair.
      for (int k = 0; k < n; ++k) {
        std::uint32_t w = PairSteps.v[at[k]];
        std::uint16_t pair;
        std::memcpy(&pair, p + 2 * k, 2);
        const auto e = static_cast<std::uint8_t>(w >> 16);
        prev = (e & PAIR_KEEPS) ? prev : e;  // they keep the class themselves
        if ((w & STEP_BY_CLASS) && ((plan.pair_conv[prev & 7] >> A_KANA_CONTEXT) & 1)) {
          w = (pair ^ static_cast<unsigned>(PairActions.v[0][p[2 * k + 1]].half[0])) | 1u << 24 |
              unsigned(PAIR_KEEPS) << 16;
        }
        const auto put = static_cast<std::uint16_t>(pair ^ w);
        std::memcpy(q, &put, 2);
        q += w >> 24;
      }
    } else if (n == 8) {
      std::uint32_t w[8];
      for (int k = 0; k < 8; ++k) {
        w[k] = PairSteps.v[at[k]];
        std::uint16_t pair;
        std::memcpy(&pair, p + 2 * k, 2);
        const auto put = static_cast<std::uint16_t>(pair ^ w[k]);
        std::memcpy(q, &put, 2);
        q += w[k] >> 24;
      }
      for (int k = 7; k >= 0; --k) {
        const auto e = static_cast<std::uint8_t>(w[k] >> 16);
        if (!(e & PAIR_KEEPS)) {
          prev = e;
          break;
        }
      }
    } else {
      for (int k = 0; k < n; ++k) {
        const std::uint32_t w = PairSteps.v[at[k]];
        std::uint16_t pair;
        std::memcpy(&pair, p + 2 * k, 2);
        const auto put = static_cast<std::uint16_t>(pair ^ w);
        std::memcpy(q, &put, 2);
        q += w >> 24;
        const auto e = static_cast<std::uint8_t>(w >> 16);
        prev = (e & PAIR_KEEPS) ? prev : e;
      }
    }
    p += 2 * n;
    if (n != 8) {
      stopped = true;
      break;
    }
  }
  *pp = p;
  *qq = q;
  *prev_io = prev;
  return stopped;
#else
  (void)pp;
  (void)qq;
  (void)end;
  (void)plan;
  (void)prev_io;
  return false;
#endif
}

// Converts the pair at `*p`, if there is a whole one, to `*q`: its
// half-width form or itself, by lookups and selects, and sets `*prev` by the
// class it leaves.  Returns false, moving nothing, when no whole pair is left.
inline bool convert_pair(const unsigned char** pp, unsigned char** qq, const unsigned char* end,
                         const Plan& plan, std::uint8_t* prev) {
  const unsigned char* const p = *pp;
  if (p + 1 >= end) return false;
  const unsigned char c0 = ByteClasses.v[p[0]];
  if (!((c0 << 1) & ByteClasses.v[p[1]] & B_TRAIL_OK)) return false;  // lead and valid trail
  const PairAction& a = PairActions.v[(c0 >> B_GROUP_SHIFT) & 3][p[1]];
  const unsigned kind = a.kind;
  // All ones when the pair converts; masks instead of branches, since
  // converted and unconverted kinds alternate without a pattern.
  const unsigned conv = 0u - ((plan.pair_conv[*prev & 7] >> kind) & 1u);
  const unsigned len = a.len - ((plan.space_short >> kind) & 1u);
  std::uint16_t pair, half;
  std::memcpy(&pair, p, 2);
  std::memcpy(&half, a.half, 2);
  const std::uint16_t put = static_cast<std::uint16_t>(pair ^ ((pair ^ half) & conv));
  std::memcpy(*qq, &put, 2);
  *qq += 2 - ((2 - len) & conv);
  const unsigned char e = plan.pair_prev[kind];
  *prev = (e & PAIR_KEEPS) ? *prev : e;
  *pp = p + 2;
  return true;
}

// The class that single bytes 0x80-0xFF other than lead bytes leave, by B_*
// class: 0x80 the single-byte class, a letter its own, the rest none.
constexpr unsigned char HighPrev[8] = {PAIR_KEEPS, CLS_SINGLE, PAIR_KEEPS,    PAIR_KEEPS,
                                       PAIR_KEEPS, PAIR_KEEPS, CLS_HALF_KANA, PAIR_KEEPS};

// Copies from `*p` to `*q` the run of single bytes 0x80-0xFF that are no
// lead bytes, sixteen bytes at a time while at least sixteen are left, moves
// both on and sets `*prev` by the last of them that sets a class: 0x80 the
// single-byte class, a half-width letter its own.
void copy_high_run(const unsigned char** p, unsigned char** q, const unsigned char* end,
                   std::uint8_t* prev) {
#if defined(KWZ_PAIR_SCAN)
  const unsigned char* r = *p;
  unsigned char* w = *q;
  while (end - r >= 16) {
    const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), raw);
    const LeadTrailBits bits = lead_trail_bits(raw);
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(raw));
    const unsigned stop = ~high | bits.lead;
    const unsigned n = (stop & 0xFFFFu) != 0 ? static_cast<unsigned>(__builtin_ctz(stop)) : 16u;
    // Letters are 0xA6-0xDD but for 0xB0; biased to compare as signed.
    const __m128i v = _mm_xor_si128(raw, _mm_set1_epi8(static_cast<char>(0x80)));
    auto biased = [](int b) { return _mm_set1_epi8(static_cast<char>(b ^ 0x80)); };
    const __m128i letter = _mm_andnot_si128(
        _mm_cmpeq_epi8(raw, _mm_set1_epi8(static_cast<char>(0xB0))),
        _mm_and_si128(_mm_cmpgt_epi8(v, biased(0xA5)), _mm_cmplt_epi8(v, biased(0xDE))));
    const __m128i single = _mm_cmpeq_epi8(raw, _mm_set1_epi8(static_cast<char>(0x80)));
    const unsigned before = (1u << n) - 1;  // n < 32
    const unsigned setters =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(letter, single))) & before;
    if (setters != 0) {
      const unsigned last = 31u - static_cast<unsigned>(__builtin_clz(setters));
      *prev = r[last] == 0x80 ? CLS_SINGLE : CLS_HALF_KANA;
    }
    r += n;
    w += n;
    if (n != 16) break;
  }
  *p = r;
  *q = w;
#else
  (void)p;
  (void)q;
  (void)end;
  (void)prev;
#endif
}

// The walk of convert_piece, built twice: as it is, and for processors with
// AVX2, where ASCII runs go to full width by byte shuffles (`shuffle`).
template <bool shuffle>
inline __attribute__((always_inline)) PieceResult walk(unsigned char* out, const unsigned char* in,
                                                       std::size_t n, WidthFlags flags,
                                                       std::uint8_t* prev_class, bool line_ends) {
  const unsigned char* const cls = ByteClasses.v;
  const unsigned char* p = in;
  const unsigned char* end = in + n;
  unsigned char* q = out;
  const Plan plan = make_plan(flags);
  const bool ascii_work = (flags & ASCII_FLAGS) != 0;
  const AsciiAction* const ascii = AsciiActions.v[ascii_variant(flags)];
  const bool letters = (flags & (FULL_KATAKANA | FULL_HIRAGANA)) != 0;
  const LetterForms* const letter_forms = Letters.v[letter_variant(flags)];
  // Whether a flag converts any single byte 0x80-0xFF.
  const bool high_work = letters || (flags & FULL_KANA_SYMBOLS) != 0;
  const std::uint32_t(*const steps)[128] =
      letters && (flags & FULL_KANA_SYMBOLS) != 0 ? HalfSteps.v[letter_variant(flags)] : nullptr;
  std::uint8_t prev = *prev_class;
  bool malformed = false;
  WidePlan wide = make_wide_plan(flags);
  wide.on = wide.on && plan.pair_conv_any == 0;

  // Every write below puts down two bytes and moves on by the one or two
  // that belong to the output: no character writes more than two bytes for
  // each byte it reads, so the spare byte stays inside the 2n bytes of `out`.
  // 32 bytes at a time where the flags allow; the walk below takes
  // what stops the chunks (a malformed pair, after which they go on) and
  // the last bytes.
  if (wide.on) {
    const WideStop w = convert_wide_chunks(p, q, end, wide, prev);
    p = w.in;
    q = w.out;
    prev = w.prev_class;
  }
  while (p < end) {
    if (plan.pair_conv[CLS_DOUBLE] != 0) {
      // Eight pairs at a time, up to the first byte that starts no whole
      // pair; pair by pair only where the steps stopped short of it: fewer
      // than sixteen bytes left, or no vector step.
      if (!convert_pair_blocks(&p, &q, end, plan, &prev)) {
        while (convert_pair(&p, &q, end, plan, &prev)) {
        }
      }
    } else {
      // No flag converts any double-byte character: copy the run of pairs
      // as it is found, and take the class from the last pair of the run
      // that sets one (lead byte other than 0x81).
      const unsigned char* r = p;
      unsigned char* w = q;
      copy_pair_run(&r, &w, end);
      while (end - r >= 2 && ((cls[r[0]] << 1) & cls[r[1]] & B_TRAIL_OK)) {
        std::memcpy(w, r, 2);
        w += 2;
        r += 2;
      }
      if (r != p) {
        const unsigned char* setter = r - 2;
        while (setter > p && setter[0] == 0x81) setter -= 2;
        if (setter[0] != 0x81) {
          prev = PairPrev[PairKinds.v[(cls[setter[0]] >> B_GROUP_SHIFT) & 3][setter[1]]];
        }
        q = w;
        p = r;
      }
    }
    if (p == end) break;

    const unsigned char b = *p;
    if (b < 0x80) {
      if (!ascii_work) {
        // No flag touches ASCII: copy the run, sixteen bytes at a time,
        // each step storing all of them and moving on to the first byte of
        // 0x80 or above (sixteen bytes left in the input leave thirty-two in
        // the output), then eight at a time while all of them are below 0x80.
        copy_ascii(&p, &q, end);
        while (end - p >= 8) {
          std::uint64_t v;
          std::memcpy(&v, p, 8);
          if (v & HIGH_BITS) break;
          std::memcpy(q, &v, 8);
          p += 8;
          q += 8;
        }
        while (p < end && *p < 0x80) *q++ = *p++;
      } else {
        // Each byte becomes its full-width form when its own bit is set:
        // sixteen at a time, then eight at a time while all of them are
        // ASCII, then one by one.
#if defined(KWZ_WIDE)
        if constexpr (shuffle) {
          convert_ascii_shuffle(&p, &q, end, flags);
        } else {
          convert_ascii(&p, &q, end, ascii, flags);
        }
#else
        convert_ascii(&p, &q, end, ascii, flags);
#endif
        while (end - p >= 8) {
          std::uint64_t v;
          std::memcpy(&v, p, 8);
          if (v & HIGH_BITS) break;
          for (int k = 0; k < 8; ++k) {
            const AsciiAction& a = ascii[p[k]];
            std::memcpy(q, a.out, 2);
            q += a.len;
          }
          p += 8;
        }
        while (p < end && *p < 0x80) {
          const AsciiAction& a = ascii[*p++];
          std::memcpy(q, a.out, 2);
          q += a.len;
        }
      }
      prev = CLS_SINGLE;  // every byte below 0x80 sets it
      continue;
    }

    if ((cls[b] & B_CLASS_MASK) == B_LEAD) {
      // Whole pairs were taken above; what reaches here is a lead byte
      // without a valid trail byte.
      if (end - p > 1) {
        // Drop the lead byte alone; the byte after it is read again as a
        // character of its own, so a stray lead byte never eats a newline.
        prev = CLS_DOUBLE;
        malformed = true;
        ++p;
        if (wide.on) {
          const WideStop w = convert_wide_chunks(p, q, end, wide, prev);
          p = w.in;
          q = w.out;
          prev = w.prev_class;
        }
      } else if (!line_ends) {
        end = p;  // the trail byte opens the next piece: leave the lead byte for it
      } else {
        ++p;  // the line ends inside the character: drop its lead byte
      }
      continue;
    }

    // A run of single bytes 0x80-0xFF: half-width kana, marks and the
    // classless bytes.
    if (!high_work) {
      // No flag converts them: copy the run, sixteen bytes at a time, and
      // take the class from the last byte of it that sets one.
      copy_high_run(&p, &q, end, &prev);
      while (p < end) {
        const unsigned char h = *p;
        const unsigned k = cls[h] & B_CLASS_MASK;
        if (k == B_ASCII || k == B_LEAD) break;
        *q++ = h;
        ++p;
        const unsigned char e = HighPrev[k];
        prev = (e & PAIR_KEEPS) ? prev : e;
      }
      continue;
    }
    if (steps != nullptr) {
      // Letters and kana symbols all convert: each byte by one lookup on
      // itself and the byte after it, one byte at a time, so that no read
      // waits for a mark to be found.  A mark that a letter takes is written
      // too but counts for nothing.
      unsigned keep = 0xFF;
      while (end - p >= 2) {
        const unsigned char h = p[0];
        const unsigned k = cls[h] & B_CLASS_MASK;
        if (k == B_ASCII || k == B_LEAD) break;
        const unsigned char next = p[1];
        const unsigned after = (next == 0xDE) + 2u * (next == 0xDF);
        const std::uint32_t e = steps[after][h & 0x7F];
        q[0] = static_cast<unsigned char>(e);
        q[1] = static_cast<unsigned char>(e >> 8);
        q += (e >> 16) & keep;
        keep = e >> 24;
        ++p;
        const unsigned char c = HighPrev[k];
        prev = (c & PAIR_KEEPS) ? prev : c;
      }
      p += keep == 0;  // the mark that the last letter took
    }
    while (p < end) {
      const unsigned char h = *p;
      const unsigned k = cls[h] & B_CLASS_MASK;
      if (k == B_ASCII || k == B_LEAD) break;
      if (k == B_LETTER && letters) {
        const LetterForms& lf = letter_forms[h - 0xA6];
        if (end - p == 1 && !line_ends && lf.voiced != 0) {
          end = p;  // a mark may open the next piece: leave the letter for it
          break;
        }
        // Branches, not selects: they are mostly guessed right, and a
        // select would hold the next byte's read until the tables answer.
        const unsigned char next = end - p > 1 ? p[1] : 0;
        const bool voiced = next == 0xDE && lf.voiced != 0;
        const bool semi = next == 0xDF && lf.semi != 0;
        const unsigned code = voiced ? lf.voiced : semi ? lf.semi : lf.code;
        q[0] = static_cast<unsigned char>(code >> 8);
        q[1] = static_cast<unsigned char>(code);
        q += 2;
        p += 1 + (voiced | semi);  // an absorbed mark sets nothing
        prev = CLS_HALF_KANA;
        continue;
      }
      const bool full = plan.high_conv[k][prev == CLS_HALF_KANA] != 0;
      const unsigned code = HighFull.code[h];
      q[0] = full ? static_cast<unsigned char>(code >> 8) : h;
      q[1] = static_cast<unsigned char>(code);
      q += full ? 2 : 1;
      ++p;
      const unsigned char e = HighPrev[k];
      prev = (e & PAIR_KEEPS) ? prev : e;
    }
  }

  *prev_class = prev;
  return {static_cast<std::size_t>(p - in), static_cast<std::size_t>(q - out), malformed};
}

PieceResult walk_plain(unsigned char* out, const unsigned char* in, std::size_t n, WidthFlags flags,
                       std::uint8_t* prev_class, bool line_ends) {
  return walk<false>(out, in, n, flags, prev_class, line_ends);
}

#if defined(KWZ_WIDE)
KWZ_AVX2 __attribute__((flatten)) PieceResult walk_shuffle(unsigned char* out,
                                                           const unsigned char* in, std::size_t n,
                                                           WidthFlags flags,
                                                           std::uint8_t* prev_class,
                                                           bool line_ends) {
  return walk<true>(out, in, n, flags, prev_class, line_ends);
}
#endif

}  // namespace

PieceResult convert_piece(unsigned char* out, const unsigned char* in, std::size_t n,
                          WidthFlags flags, std::uint8_t* prev_class, bool line_ends) {
  // With no flag set, every well-formed character is copied as it stands:
  // whole lines that hold no malformed sequence come out unchanged, and
  // their final 0x0A leaves the single-byte class.
  if (flags == 0 && line_ends && n > 0 && in[n - 1] == 0x0A && well_formed(in, n)) {
    std::memcpy(out, in, n);
    *prev_class = CLS_SINGLE;
    return {n, n, false};
  }
#if defined(KWZ_WIDE)
  if ((flags & ASCII_FLAGS) != 0 && cpu_has_avx2()) {
    return walk_shuffle(out, in, n, flags, prev_class, line_ends);
  }
#endif
  return walk_plain(out, in, n, flags, prev_class, line_ends);
}

unsigned char* convert_width(unsigned char* out, const unsigned char* in, WidthFlags flags) {
  // The string is the whole line; its terminator is the end that a final
  // lead byte or letter meets.
  std::uint8_t prev_class = CLS_SINGLE;
  const std::size_t n = std::strlen(reinterpret_cast<const char*>(in));
  const PieceResult r = convert_piece(out, in, n, flags, &prev_class, true);
  out[r.written] = 0;
  return r.malformed ? nullptr : out;
}

}  // namespace kwz

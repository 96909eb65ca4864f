// What the walk derives from the rules to take characters by lookups instead
// of branches: the plan of one call, set up from its flags, and the tables of
// steps that the plan indexes, each built at compile time from rules.h.
#ifndef KWZ_PLAN_H
#define KWZ_PLAN_H

#include <cstdint>

#include "rules.h"

namespace kwz {

// What an ASCII byte becomes under one choice of the -e bits that touch
// ASCII: its output bytes in order and how many of them there are.
struct AsciiAction {
  unsigned char out[2];
  unsigned char len;
  unsigned char pad;
};

struct AsciiActionTable {
  AsciiAction v[32][128];  // by ascii_variant(flags), then byte
};

// The index into AsciiActions for a flag word: FULL_SYMBOLS, FULL_DIGITS and
// FULL_ALPHA in bits 0-2, FULL_SPACE in bit 3, BACKSLASH_FULL in bit 4.
constexpr unsigned ascii_variant(WidthFlags f) {
  return ((f >> 8) & 0x07u) | ((f & FULL_SPACE) ? 0x08u : 0u) | ((f & BACKSLASH_FULL) ? 0x10u : 0u);
}

constexpr AsciiActionTable make_ascii_actions() {
  AsciiActionTable t{};
  for (unsigned variant = 0; variant < 32; ++variant) {
    const WidthFlags f =
        static_cast<WidthFlags>((variant & 0x07u) << 8 | ((variant & 0x08u) ? FULL_SPACE : 0) |
                                ((variant & 0x10u) ? BACKSLASH_FULL : 0));
    for (int b = 0; b < 128; ++b) {
      const unsigned code = full_of_ascii(b, (f & BACKSLASH_FULL) != 0);
      if (full_bit_of_ascii(b) & f) {
        t.v[variant][b] = {
            {static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code)}, 2, 0};
      } else {
        t.v[variant][b] = {{static_cast<unsigned char>(b), 0}, 1, 0};
      }
    }
  }
  return t;
}

// 32 x 128 entries, derived from AsciiFull.
inline constexpr AsciiActionTable AsciiActions = make_ascii_actions();
static_assert(AsciiActions.v[ascii_variant(FULL_SYMBOLS)][0x5C].out[1] == 0x8F &&
                  AsciiActions.v[ascii_variant(FULL_SYMBOLS | BACKSLASH_FULL)][0x5C].out[1] ==
                      0x5F &&
                  AsciiActions.v[ascii_variant(FULL_SYMBOLS)][0x20].len == 1 &&
                  AsciiActions.v[ascii_variant(FULL_SPACE)][0x20].len == 2 &&
                  AsciiActions.v[ascii_variant(FULL_ALPHA)][0x61].out[1] == 0x81,
              "the backslash byte both ways, the space only by its own bit, ａ");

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
  std::uint32_t pair_conv[8];        // bit per K_* kind, by prev_class (for ・゛゜ー)
  std::uint32_t pair_conv_any;       // bit per K_* kind that converts after some class
  std::uint32_t space_short;         // bit K_SPACE when the ideographic space becomes one space
  unsigned char pair_prev[K_KINDS];  // the class left, or CLASS_KEPT
  unsigned char high_conv[8][2];     // by B_* class, then prev_class == CLS_HALF_KANA
  std::uint16_t step_base[4];        // by lead group: where its PairSteps block starts
};

constexpr Plan make_plan(WidthFlags f) {
  Plan s{};
  for (unsigned prev = 0; prev < 8; ++prev) {
    for (unsigned k = 0; k < K_KINDS; ++k) {
      if (pair_converts(k, f, prev)) s.pair_conv[prev] |= 1u << k;
    }
    s.pair_conv_any |= s.pair_conv[prev];
  }
  for (unsigned k = 0; k < K_KINDS; ++k) s.pair_prev[k] = class_after_pair(k, f);
  for (unsigned cls = 0; cls < 8; ++cls) {
    for (int hk = 0; hk < 2; ++hk) s.high_conv[cls][hk] = high_converts(cls, f, hk != 0);
  }
  s.space_short = (f & HALF_SPACE) ? 0u : 1u << K_SPACE;
  s.step_base[0] = static_cast<std::uint16_t>(256 * step_variant(f, 0));
  s.step_base[1] = static_cast<std::uint16_t>(256 * (16 + step_variant(f, 1)));
  s.step_base[2] = static_cast<std::uint16_t>(256 * (24 + step_variant(f, 2)));
  s.step_base[3] = 256 * 26;
  return s;
}

// What a pair becomes under the flags that its lead group reads, as one
// word: in bits 0-15 what to exclusive-or into the pair (lead byte low) to
// get its output, in bits 16-23 the class it leaves or CLASS_KEPT, in bits
// 24-31 how many output bytes count.  ・゛゜ー, converted by the class before
// them, stand as if they were not converted, with STEP_BY_CLASS set.  27
// blocks of 256 by trail byte: 16 variants for lead 0x81, 8 for 0x82, 2 for
// 0x83, 1 for the rest.
constexpr std::uint32_t STEP_BY_CLASS = 1u << 22;

struct PairStepTable {
  std::uint32_t v[27 * 256];
};

constexpr std::uint32_t pair_step_word(const Plan& plan, int group, int t) {
  const HalfForm& a = HalfForms.v[group][t];
  const unsigned kind = a.kind;
  if (kind == K_KANA_CONTEXT) return 2u << 24 | STEP_BY_CLASS | unsigned(CLASS_KEPT) << 16;
  const bool conv = ((plan.pair_conv[CLS_DOUBLE] >> kind) & 1) != 0;
  const unsigned len = a.len - ((plan.space_short >> kind) & 1);
  const unsigned pair = static_cast<unsigned>(0x81 + (group < 3 ? group : 0)) | unsigned(t) << 8;
  const unsigned half = a.half[0] | unsigned(a.half[1]) << 8;
  return (conv ? pair ^ half : 0u) | (conv ? len : 2u) << 24 |
         static_cast<std::uint32_t>(plan.pair_prev[kind]) << 16;
}

// Block `v` of the 27 of PairSteps: its lead group, and a flag word with its
// variant of the flags that the group reads (step_variant).
struct StepBlock {
  int group;
  WidthFlags flags;
};

constexpr StepBlock step_block(unsigned v) {
  const int group = v < 16 ? 0 : v < 24 ? 1 : v < 26 ? 2 : 3;
  const unsigned k = v < 16 ? v : v < 24 ? v - 16 : v - 24;
  WidthFlags f = 0;
  if (group == 0) {
    f = static_cast<WidthFlags>(((k & 1) ? HALF_SYMBOLS : 0) | ((k & 2) ? HALF_KANA_SYMBOLS : 0) |
                                ((k & 4) ? HALF_SPACE : 0) | ((k & 8) ? BACKSLASH_FULL : 0));
  } else if (group == 1) {
    f = static_cast<WidthFlags>(((k & 1) ? HALF_DIGITS : 0) | ((k & 2) ? HALF_ALPHA : 0) |
                                ((k & 4) ? HALF_HIRAGANA : 0));
  } else if (group == 2) {
    f = (k & 1) ? HALF_KATAKANA : 0;
  }
  return {group, f};
}

constexpr PairStepTable make_pair_steps() {
  PairStepTable s{};
  for (unsigned v = 0; v < 27; ++v) {
    const StepBlock b = step_block(v);
    const Plan plan = make_plan(b.flags);
    for (int t = 0; t < 256; ++t) s.v[v * 256 + t] = pair_step_word(plan, b.group, t);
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
static_assert(PairSteps.v[0x49] == (2u << 24 | unsigned(CLASS_KEPT) << 16), "！ stays without -jp");
static_assert(PairSteps.v[256 * (16 + 4) + 0xAA] ==
                  ((0xDEB6u ^ 0xAA82u) | 2u << 24 | CLS_HIRAGANA << 16),
              "が gives ｶﾞ under -jh");
static_assert(PairSteps.v[256 * 26 + 0x9F] == (2u << 24 | CLS_DOUBLE << 16), "kanji stay");

// The step of ・゛゜ー (marked STEP_BY_CLASS) after a character that left
// the class `prev`: their one half-width byte when that class converts them,
// else the step as it stands, which copies them.
inline std::uint32_t step_after_class(std::uint32_t step, std::uint16_t pair, unsigned char trail,
                                      const Plan& plan, unsigned prev) {
  if (!((plan.pair_conv[prev & 7] >> K_KANA_CONTEXT) & 1)) return step;
  return (pair ^ static_cast<unsigned>(HalfForms.v[0][trail].half[0])) | 1u << 24 |
         unsigned(CLASS_KEPT) << 16;
}

// What a single byte 0x80-0xFF that is no lead byte becomes when the
// half-width letters and the kana symbols all convert, as one word: its two
// output bytes in order in bits 0-15, how many of them count in bits 16-23,
// and in bits 24-31 0x00 when it is a letter that takes the mark after it
// (which then counts for nothing), else 0xFF.  After a letter or not, ･ ｰ and
// the marks standing alone convert alike, so the class before plays no part.
struct HalfStepTable {
  std::uint32_t v[4][3][128];  // by letter variant as Letters, the byte after (else, ﾞ, ﾟ), byte
};

constexpr std::uint32_t half_step(unsigned char out0, unsigned char out1, unsigned len,
                                  bool takes_mark) {
  return out0 | static_cast<std::uint32_t>(out1) << 8 | len << 16 | (takes_mark ? 0u : 0xFFu << 24);
}

constexpr HalfStepTable make_half_steps() {
  HalfStepTable t{};
  for (int variant = 0; variant < 4; ++variant) {
    for (int next = 0; next < 3; ++next) {
      for (int b = 0x80; b <= 0xFF; ++b) {
        const unsigned k = ByteClasses.v[b] & B_CLASS_MASK;
        std::uint32_t& e = t.v[variant][next][b - 0x80];
        unsigned code = HighFull.code[b];
        bool takes_mark = false;
        if (k == B_LETTER) {
          const LetterForms& f = Letters.v[variant][b - 0xA6];
          const unsigned joined = next == 1 ? f.voiced : next == 2 ? f.semi : 0;
          takes_mark = joined != 0;
          code = takes_mark ? joined : f.code;
        }
        if (k == B_LETTER || k == B_KANA_PUNCT || k == B_DOT_BAR || k == B_MARK) {
          e = half_step(static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code), 2,
                        takes_mark);
        } else {
          e = half_step(static_cast<unsigned char>(b), 0, 1, false);  // 0x80, 0xA0, 0xFD-0xFF
        }
      }
    }
  }
  return t;
}

inline constexpr HalfStepTable HalfSteps = make_half_steps();
static_assert(HalfSteps.v[1][1][0xB6 - 0x80] == 0x00024B83u &&
                  HalfSteps.v[1][0][0xB6 - 0x80] == 0xFF024A83u &&
                  HalfSteps.v[3][2][0xCA - 0x80] == 0xFF026E83u &&
                  HalfSteps.v[0][0][0xDE - 0x80] == 0xFF024A81u &&
                  HalfSteps.v[0][0][0xA0 - 0x80] == 0xFF0100A0u,
              "ｶ takes ﾞ, ﾊ keeps ﾟ apart under -eo, ﾞ alone, 0xA0 copied");

}  // namespace kwz

#endif

// The converter's constant tables: byte classes and the four width tables.
//
// Each width direction is the exact inverse of the other on the characters it
// converts; the tests check that by converting every such character both ways.
#ifndef KWZ_TABLES_H
#define KWZ_TABLES_H

#include <cstddef>
#include <cstdint>

#include "kwz/convert.h"

namespace kwz {

// ---------------------------------------------------------------------------
// Byte classes.  One lookup tells the walk what a byte starts; the TRAIL_OK
// bit says whether the byte may stand second in a double-byte character.

enum : unsigned char {
  B_ASCII = 0,       // 0x00-0x7F: single bytes, each converted by its own -e bit (AsciiFull)
  B_SINGLE = 1,      // 0x80: copied, context becomes single-byte
  B_LEAD = 2,        // 0x81-0x9F, 0xE0-0xFC: first byte of a double-byte character
  B_NONE = 3,        // 0xA0, 0xFD-0xFF: copied, context untouched
  B_KANA_PUNCT = 4,  // 0xA1-0xA4  ｡ ｢ ｣ ､
  B_DOT_BAR = 5,     // 0xA5 ･ and 0xB0 ｰ: converted by context
  B_LETTER = 6,      // 0xA6-0xAF, 0xB1-0xDD: half-width katakana letters
  B_MARK = 7,        // 0xDE ﾞ, 0xDF ﾟ
  B_CLASS_MASK = 0x0F,
  B_GROUP_SHIFT = 4,  // lead bytes only: 0 for 0x81, 1 for 0x82, 2 for 0x83, 3 for the rest
  B_LEAD_BIT = 0x40,  // the class is B_LEAD; one place right of B_TRAIL_OK, to test a pair at once
  B_TRAIL_OK = 0x80,  // 0x40-0x7E, 0x80-0xFC
};

struct ByteClassTable {
  unsigned char v[256];
};

constexpr unsigned char class_of(int b) {
  if (b < 0x80) return B_ASCII;
  if (b == 0x80) return B_SINGLE;
  if (b >= 0x81 && b <= 0x83) {
    return static_cast<unsigned char>(B_LEAD | B_LEAD_BIT | (b - 0x81) << B_GROUP_SHIFT);
  }
  if ((b >= 0x84 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) {
    return B_LEAD | B_LEAD_BIT | 3 << B_GROUP_SHIFT;
  }
  if (b >= 0xA1 && b <= 0xA4) return B_KANA_PUNCT;
  if (b == 0xA5 || b == 0xB0) return B_DOT_BAR;
  if (b >= 0xA6 && b <= 0xDD) return B_LETTER;
  if (b == 0xDE || b == 0xDF) return B_MARK;
  return B_NONE;  // 0xA0, 0xFD-0xFF
}

constexpr ByteClassTable make_byte_classes() {
  ByteClassTable t{};
  for (int b = 0; b < 256; ++b) {
    t.v[b] = static_cast<unsigned char>(class_of(b) | (is_trail_byte(b) ? B_TRAIL_OK : 0));
  }
  return t;
}

// 256 entries, indexed by byte: B_* class in the low four bits; for lead bytes
// B_LEAD_BIT and the group; B_TRAIL_OK for valid trail bytes.
inline constexpr ByteClassTable ByteClasses = make_byte_classes();

static_assert(sizeof(ByteClasses.v) == 256, "one class per byte value");
static_assert(ByteClasses.v[0x00] == B_ASCII && ByteClasses.v[0x3F] == B_ASCII,
              "nothing below 0x40 is a trail byte");
static_assert(ByteClasses.v[0x40] == (B_ASCII | B_TRAIL_OK), "@ is also a trail byte");
static_assert(ByteClasses.v[0x7F] == B_ASCII && ByteClasses.v[0x80] == (B_SINGLE | B_TRAIL_OK),
              "0x7F is no trail byte, 0x80 is");
static_assert(ByteClasses.v[0x81] == (B_LEAD | B_LEAD_BIT | B_TRAIL_OK) &&
                  ByteClasses.v[0x83] == (B_LEAD | B_LEAD_BIT | 2 << B_GROUP_SHIFT | B_TRAIL_OK) &&
                  ByteClasses.v[0xFC] == (B_LEAD | B_LEAD_BIT | 3 << B_GROUP_SHIFT | B_TRAIL_OK),
              "lead bytes with their group are also trail bytes");
static_assert(ByteClasses.v[0xA0] == (B_NONE | B_TRAIL_OK) && ByteClasses.v[0xFD] == B_NONE,
              "classless bytes");
static_assert(ByteClasses.v[0xB0] == (B_DOT_BAR | B_TRAIL_OK), "prolonged sound mark");
static_assert(ByteClasses.v[0xDF] == (B_MARK | B_TRAIL_OK), "semi-voiced mark");

// ---------------------------------------------------------------------------
// Half width to full width.

// 40 entries: trail byte of the full-width symbol (lead 0x81) for the ASCII
// symbols 0x21-0x2F, 0x3A-0x40, 0x5B-0x60, 0x7B-0x7E in byte order (0-31),
// ｡ ｢ ｣ ､ (32-35), ･ ﾞ ﾟ (36-38), and the backslash byte as ＼ (39).
constexpr unsigned char SymbolToFull[40] = {
    0x49, 0x68, 0x94, 0x90, 0x93, 0x95, 0x66, 0x69,
    0x6A, 0x96, 0x7B, 0x43, 0x7C, 0x44, 0x5E,  // ! - /
    0x46, 0x47, 0x83, 0x81, 0x84, 0x48, 0x97,  // : - @
    0x6D, 0x8F, 0x6E, 0x4F, 0x51, 0x65,        // [ - `
    0x6F, 0x62, 0x70, 0x50,                    // { - ~
    0x42, 0x75, 0x76, 0x41,                    // ｡ ｢ ｣ ､
    0x45, 0x4A, 0x4B,                          // ･ ﾞ ﾟ
    0x5F,                                      // ＼
};
static_assert(sizeof(SymbolToFull) == 40, "SymbolToFull has 40 entries");
static_assert(SymbolToFull[0] == 0x49 && SymbolToFull[23] == 0x8F && SymbolToFull[31] == 0x50,
              "! gives 0x8149, the backslash byte 0x818F, ~ 0x8150");
static_assert(SymbolToFull[32] == 0x42 && SymbolToFull[39] == 0x5F, "｡ gives 0x8142, ＼ is 0x815F");

// The full-width form of an ASCII byte, and the -e bit that asks for it.
constexpr unsigned full_of_ascii(int b, bool backslash_full) {
  if (b == 0x20) return 0x8140;
  if ((b >= 0x30 && b <= 0x39) || (b >= 0x41 && b <= 0x5A)) return b + 0x821Fu;
  if (b >= 0x61 && b <= 0x7A) return b + 0x8220u;
  if (b == 0x5C && backslash_full) return 0x8100u + SymbolToFull[39];
  if (b >= 0x21 && b <= 0x2F) return 0x8100u + SymbolToFull[b - 0x21];
  if (b >= 0x3A && b <= 0x40) return 0x8100u + SymbolToFull[b - 0x2B];
  if (b >= 0x5B && b <= 0x60) return 0x8100u + SymbolToFull[b - 0x45];
  if (b >= 0x7B && b <= 0x7E) return 0x8100u + SymbolToFull[b - 0x5F];
  return static_cast<unsigned>(b);  // controls and 0x7F have none
}

constexpr WidthFlags full_bit_of_ascii(int b) {
  if (b == 0x20) return FULL_SPACE;
  if (b >= 0x30 && b <= 0x39) return FULL_DIGITS;
  if ((b >= 0x41 && b <= 0x5A) || (b >= 0x61 && b <= 0x7A)) return FULL_ALPHA;
  if (b > 0x20 && b < 0x7F) return FULL_SYMBOLS;
  return 0;
}

struct AsciiFullTable {
  std::uint16_t code[2][128];  // by BACKSLASH_FULL clear / set, then byte
  unsigned char bit[128];      // the WidthFlags bit, shifted down by 8
};

constexpr AsciiFullTable make_ascii_full() {
  AsciiFullTable t{};
  for (int b = 0; b < 128; ++b) {
    t.code[0][b] = static_cast<std::uint16_t>(full_of_ascii(b, false));
    t.code[1][b] = static_cast<std::uint16_t>(full_of_ascii(b, true));
    t.bit[b] = static_cast<unsigned char>(full_bit_of_ascii(b) >> 8);
  }
  return t;
}

// 2 x 128 full-width codes and 128 -e bits for the bytes 0x00-0x7F, derived
// from SymbolToFull and the digit and letter offsets.
inline constexpr AsciiFullTable AsciiFull = make_ascii_full();
static_assert(AsciiFull.code[0][0x21] == 0x8149 && AsciiFull.code[0][0x7E] == 0x8150 &&
                  AsciiFull.code[0][0x5C] == 0x818F && AsciiFull.code[1][0x5C] == 0x815F,
              "! ~ and the backslash byte both ways");
static_assert(AsciiFull.code[0][0x30] == 0x824F && AsciiFull.code[0][0x5A] == 0x8279 &&
                  AsciiFull.code[0][0x61] == 0x8281 && AsciiFull.code[0][0x20] == 0x8140,
              "０ Ｚ ａ and the full-width space");
static_assert(AsciiFull.bit[0x0A] == 0 && AsciiFull.bit[0x7F] == 0 &&
                  AsciiFull.bit[0x20] == FULL_SPACE >> 8 &&
                  AsciiFull.bit[0x40] == FULL_SYMBOLS >> 8,
              "controls have no full-width form");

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

// 56 entries, one per byte 0xA6-0xDD: the kana index of the letter in the low
// seven bits, 0x80 when the letter takes the voiced mark.  0xB0 (ｰ) is never read.
constexpr unsigned char KanaToFull[56] = {
    0x51, 0x00, 0x02, 0x04, 0x06, 0x08, 0x42, 0x44, 0x46, 0x22,                    // ｦ - ｯ
    0x00, 0x01, 0x03, 0x85, 0x07, 0x09, 0x8A, 0x8C, 0x8E, 0x90, 0x92, 0x94, 0x96,  // ｰ - ｼ
    0x98, 0x9A, 0x9C, 0x9E, 0xA0, 0xA3, 0xA5, 0xA7, 0x29, 0x2A, 0x2B, 0x2C, 0x2D,  // ｽ - ﾉ
    0xAE, 0xB1, 0xB4, 0xB7, 0xBA, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x43, 0x45, 0x47,  // ﾊ - ﾖ
    0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4E, 0x52,                                      // ﾗ - ﾝ
};
static_assert(sizeof(KanaToFull) == 56, "KanaToFull covers 0xA6-0xDD");
static_assert(KanaToFull[0xA6 - 0xA6] == 0x51 && KanaToFull[0xB3 - 0xA6] == 0x85,
              "ｦ is index 0x51; ｳ takes the voiced mark");
static_assert(KanaToFull[0xCA - 0xA6] == 0xAE && KanaToFull[0xD1 - 0xA6] == 0x3F &&
                  KanaToFull[0xDD - 0xA6] == 0x52,
              "ﾊ voiced, ﾑ index 0x3F, ﾝ index 0x52");

// ---------------------------------------------------------------------------
// Full width to half width.

// 88 entries for 0x8140-0x8197, indexed by trail byte - 0x40: the half-width
// byte for the symbol, or 0 when it has none (0x817F is no character).
constexpr unsigned char SymbolToHalf[88] = {
    0x20, 0xA4, 0xA1, 0x2C, 0x2E, 0xA5, 0x3A, 0x3B, 0x3F, 0x21, 0xDE, 0xDF, 0x00, 0x00, 0x00,
    0x5E, 0x7E, 0x5F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xB0, 0x00, 0x00,
    0x2F, 0x00, 0x00, 0x00, 0x7C, 0x00, 0x00, 0x60, 0x27, 0x00, 0x22, 0x28, 0x29, 0x00, 0x00,
    0x5B, 0x5D, 0x7B, 0x7D, 0x00, 0x00, 0x00, 0x00, 0xA2, 0xA3, 0x00, 0x00, 0x00, 0x00, 0x2B,
    0x2D, 0x00, 0x00, 0x00, 0x00, 0x3D, 0x00, 0x3C, 0x3E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x24, 0x00, 0x00, 0x25, 0x23, 0x26, 0x2A, 0x40,
};
static_assert(sizeof(SymbolToHalf) == 88, "SymbolToHalf covers 0x8140-0x8197");
static_assert(SymbolToHalf[0x40 - 0x40] == 0x20 && SymbolToHalf[0x5B - 0x40] == 0xB0,
              "ideographic space and ー");
static_assert(SymbolToHalf[0x5F - 0x40] == 0 && SymbolToHalf[0x8F - 0x40] == 0,
              "＼ and ￥ are left to the yen/backslash rule");
static_assert(SymbolToHalf[0x97 - 0x40] == 0x40, "＠ gives @");

// Kinds of double-byte character, by what may convert them to half width.
enum : unsigned char {
  P_SPACE,         // 0x8140, the ideographic space
  P_KANA_CONTEXT,  // ・゛゜ー: converted by the kind of kana before them
  P_KANA_FIXED,    // 、。「」
  P_SYMBOL,        // the rest of 0x8141-0x8197
  P_SYMBOL_HIGH,   // 0x8198-0x81FC: never converted
  P_DIGIT,         // ０-９ 0x824F-0x8258
  P_UPPER,         // Ａ-Ｚ 0x8260-0x8279
  P_LOWER,         // ａ-ｚ 0x8281-0x829A
  P_HIRAGANA,      // 0x829F-0x82F1
  P_HIRAGANA_ROW,  // the rest of lead 0x82: never converted, hiragana context
  P_KATAKANA,      // 0x8340-0x8393 (and the hole at 0x837F, for the transforms)
  P_VU,            // ヴ 0x8394: to half width, but no hiragana counterpart
  P_KATAKANA_ROW,  // 0x8395-0x83FC: never converted, katakana context
  P_OTHER,         // leads 0x84-0x9F and 0xE0-0xFC: never converted
  P_KINDS
};

constexpr unsigned char pair_kind(int group, int t) {
  if (group == 0) {
    if (t < 0x40 || t > 0x97) return P_SYMBOL_HIGH;
    if (t == 0x40) return P_SPACE;
    // The eight kana symbols are those with a half-width kana form.
    const unsigned char e = SymbolToHalf[t - 0x40];
    if (e >= 0xA1 && e <= 0xA4) return P_KANA_FIXED;
    if (e >= 0xA5) return P_KANA_CONTEXT;
    return P_SYMBOL;
  }
  if (group == 1) {
    if (t >= 0x4F && t <= 0x58) return P_DIGIT;
    if (t >= 0x60 && t <= 0x79) return P_UPPER;
    if (t >= 0x81 && t <= 0x9A) return P_LOWER;
    if (t >= 0x9F && t <= 0xF1) return P_HIRAGANA;
    return P_HIRAGANA_ROW;
  }
  if (group == 2) {
    if (t >= 0x40 && t <= 0x93) return P_KATAKANA;
    if (t == 0x94) return P_VU;
    return P_KATAKANA_ROW;
  }
  return P_OTHER;
}

struct PairKindTable {
  unsigned char v[4][256];
};

constexpr PairKindTable make_pair_kinds() {
  PairKindTable k{};
  for (int g = 0; g < 4; ++g) {
    for (int t = 0; t < 256; ++t) k.v[g][t] = pair_kind(g, t);
  }
  return k;
}

// 4 x 256 entries, indexed by the lead byte's group and the trail byte: P_*.
inline constexpr PairKindTable PairKinds = make_pair_kinds();
static_assert(PairKinds.v[0][0x40] == P_SPACE && PairKinds.v[0][0x5B] == P_KANA_CONTEXT &&
                  PairKinds.v[0][0x76] == P_KANA_FIXED && PairKinds.v[0][0x8F] == P_SYMBOL &&
                  PairKinds.v[0][0x98] == P_SYMBOL_HIGH,
              "ideographic space, ー, 」, ￥, the first symbol without a half-width form");
static_assert(PairKinds.v[1][0x9E] == P_HIRAGANA_ROW && PairKinds.v[2][0x94] == P_VU &&
                  PairKinds.v[3][0x40] == P_OTHER,
              "row ends");

// 14 entries, by kind: the context class after a double-byte character that
// no set flag converts, or PAIR_KEEPS where it leaves the class as it was.
constexpr unsigned char PAIR_KEEPS = 0x80;
constexpr unsigned char PairPrev[P_KINDS] = {
    PAIR_KEEPS,   PAIR_KEEPS,   PAIR_KEEPS,   PAIR_KEEPS,   PAIR_KEEPS,    // lead 0x81
    CLS_DOUBLE,   CLS_DOUBLE,   CLS_DOUBLE,   CLS_HIRAGANA, CLS_HIRAGANA,  // lead 0x82
    CLS_KATAKANA, CLS_KATAKANA, CLS_KATAKANA,                              // lead 0x83
    CLS_DOUBLE,                                                            // other leads
};
static_assert(sizeof(PairPrev) == P_KINDS, "one class per kind");

// 84 entries indexed by kana index (ぁ/ァ 0x00 ... ん/ン 0x52, ヴ 0x53): 0xFF
// for no half-width form, else the letter as offset from 0xA6 in bits 0-5,
// 0x80 when ﾞ follows it, 0x40 when ﾟ follows it.
constexpr unsigned char KanaToHalf[84] = {
    0x01, 0x0B, 0x02, 0x0C, 0x03, 0x0D, 0x04, 0x0E, 0x05, 0x0F,  // ぁ - お
    0x10, 0x90, 0x11, 0x91, 0x12, 0x92, 0x13, 0x93, 0x14, 0x94,  // か - ご
    0x15, 0x95, 0x16, 0x96, 0x17, 0x97, 0x18, 0x98, 0x19, 0x99,  // さ - ぞ
    0x1A, 0x9A, 0x1B, 0x9B, 0x09, 0x1C, 0x9C, 0x1D, 0x9D, 0x1E,  // た - と
    0x9E, 0x1F, 0x20, 0x21, 0x22, 0x23,                          // ど - の
    0x24, 0xA4, 0x64, 0x25, 0xA5, 0x65, 0x26, 0xA6, 0x66,        // は - ぷ
    0x27, 0xA7, 0x67, 0x28, 0xA8, 0x68,                          // へ - ぽ
    0x29, 0x2A, 0x2B, 0x2C, 0x2D,                                // ま - も
    0x06, 0x2E, 0x07, 0x2F, 0x08, 0x30,                          // ゃ - よ
    0x31, 0x32, 0x33, 0x34, 0x35,                                // ら - ろ
    0xFF, 0x36, 0xFF, 0xFF, 0x00, 0x37,                          // ゎ - ん
    0x8D,                                                        // ヴ
};
static_assert(sizeof(KanaToHalf) == 84, "KanaToHalf covers kana index 0x00-0x53");
static_assert(KanaToHalf[0x00] == 0x01 && KanaToHalf[0x0B] == 0x90 && KanaToHalf[0x30] == 0x64,
              "ぁ is ｧ, が is ｶﾞ, ぱ is ﾊﾟ");
static_assert(KanaToHalf[0x4D] == 0xFF && KanaToHalf[0x51] == 0x00 && KanaToHalf[0x53] == 0x8D,
              "ゎ has no half-width form, を is ｦ, ヴ is ｳﾞ");

// Full-width code of a kana index: hiragana run straight on; katakana step
// over 0x837F, which is no character.
constexpr unsigned hiragana_code(unsigned index) { return 0x829F + index; }
constexpr unsigned katakana_code(unsigned index) { return 0x8340 + index + (index > 0x3E); }
static_assert(katakana_code(0x3E) == 0x837E && katakana_code(0x3F) == 0x8380, "ミ and ム");
static_assert(hiragana_code(0x52) == 0x82F1 && katakana_code(0x53) == 0x8394, "ん and ヴ");

// ---------------------------------------------------------------------------
// Action tables of the converter's walk, derived from the tables above, so
// that a character is converted by lookups and selects instead of branches.

// Kinds of double-byte character by what converts them and what class they
// leave; each call of the walk turns its flags into one bit per kind.
enum : unsigned char {
  A_SPACE,         // 0x8140
  A_KANA_CONTEXT,  // ・゛゜ー: converted by the kind of kana before them
  A_KANA_FIXED,    // 、。「」
  A_SYMBOL,        // the rest of 0x8141-0x8197 but ￥ and ＼
  A_YEN,           // ￥ 0x818F
  A_BACKSLASH,     // ＼ 0x815F
  A_SYMBOL_HIGH,   // 0x8198-0x81FC
  A_DIGIT,         // ０-９
  A_ALPHA,         // Ａ-Ｚ, ａ-ｚ
  A_HIRAGANA,      // 0x829F-0x82F1
  A_HIRAGANA_ROW,  // the rest of lead 0x82
  A_KATAKANA,      // 0x8340-0x8394
  A_KATAKANA_ROW,  // 0x8395-0x83FC
  A_OTHER,         // leads 0x84-0x9F, 0xE0-0xFC
  A_KINDS
};

// The half-width form of a double-byte character, in output order, with its
// length; a character without one has itself (length 2) there.
struct PairAction {
  unsigned char half[2];
  unsigned char len;
  unsigned char kind;
};

constexpr PairAction half_kana_action(unsigned index, int lead, int t, unsigned char kind) {
  const unsigned char e = KanaToHalf[index];
  if (e == 0xFF) {
    return {{static_cast<unsigned char>(lead), static_cast<unsigned char>(t)}, 2, kind};
  }
  const unsigned char k = static_cast<unsigned char>(0xA6 + (e & 0x3F));
  if (e & 0x80) return {{k, 0xDE}, 2, kind};
  if (e & 0x40) return {{k, 0xDF}, 2, kind};
  return {{k, 0}, 1, kind};
}

constexpr PairAction pair_action(int group, int t) {
  const unsigned char lead = static_cast<unsigned char>(0x81 + group);
  const unsigned char trail = static_cast<unsigned char>(t);
  if (group == 0) {
    if (t < 0x40 || t > 0x97) return {{lead, trail}, 2, A_SYMBOL_HIGH};
    if (t == 0x40) return {{0x20, 0x20}, 2, A_SPACE};  // one space of them without HALF_SPACE
    if (t == 0x8F) return {{0x5C, 0}, 1, A_YEN};
    if (t == 0x5F) return {{0x5C, 0}, 1, A_BACKSLASH};
    const unsigned char e = SymbolToHalf[t - 0x40];
    const unsigned char kind = pair_kind(0, t) == P_KANA_FIXED     ? A_KANA_FIXED
                               : pair_kind(0, t) == P_KANA_CONTEXT ? A_KANA_CONTEXT
                                                                   : A_SYMBOL;
    if (e == 0) return {{lead, trail}, 2, kind};
    return {{e, 0}, 1, kind};
  }
  if (group == 1) {
    switch (pair_kind(1, t)) {
      case P_DIGIT:
      case P_UPPER:
        return {{static_cast<unsigned char>(t - 0x1F), 0},
                1,
                pair_kind(1, t) == P_DIGIT ? A_DIGIT : A_ALPHA};
      case P_LOWER:
        return {{static_cast<unsigned char>(t - 0x20), 0}, 1, A_ALPHA};
      case P_HIRAGANA:
        return half_kana_action(static_cast<unsigned>(t - 0x9F), lead, t, A_HIRAGANA);
      default:
        return {{lead, trail}, 2, A_HIRAGANA_ROW};
    }
  }
  if (group == 2) {
    if (t >= 0x40 && t <= 0x94 && t != 0x7F) {
      return half_kana_action(static_cast<unsigned>(t - 0x40 - (t > 0x7F)), lead, t, A_KATAKANA);
    }
    return {{lead, trail}, 2, A_KATAKANA_ROW};
  }
  return {{lead, trail}, 2, A_OTHER};
}

struct PairActionTable {
  PairAction v[4][256];
};

constexpr PairActionTable make_pair_actions() {
  PairActionTable a{};
  for (int g = 0; g < 4; ++g) {
    for (int t = 0; t < 256; ++t) a.v[g][t] = pair_action(g, t);
  }
  return a;
}

// 4 x 256 entries, by the lead byte's group (0x81, 0x82, 0x83, the rest) and
// the trail byte; entries of invalid trail bytes are never read.
inline constexpr PairActionTable PairActions = make_pair_actions();
static_assert(sizeof(PairAction) == 4, "an action is one word");
static_assert(PairActions.v[0][0x49].half[0] == 0x21 && PairActions.v[0][0x49].len == 1 &&
                  PairActions.v[0][0x49].kind == A_SYMBOL,
              "！ gives !");
static_assert(PairActions.v[0][0x4C].half[0] == 0x81 && PairActions.v[0][0x4C].len == 2,
              "´ has no half-width form");
static_assert(PairActions.v[1][0xAA].half[0] == 0xB6 && PairActions.v[1][0xAA].half[1] == 0xDE &&
                  PairActions.v[1][0xAA].len == 2 && PairActions.v[1][0xAA].kind == A_HIRAGANA,
              "が gives ｶﾞ");
static_assert(PairActions.v[2][0x80].half[0] == 0xD1 && PairActions.v[2][0x94].half[0] == 0xB3 &&
                  PairActions.v[2][0x8E].half[0] == 0x83 && PairActions.v[2][0x8E].len == 2,
              "ム gives ﾑ, ヴ gives ｳﾞ, ヮ has none");
static_assert(PairActions.v[1][0x9E].kind == A_HIRAGANA_ROW &&
                  PairActions.v[2][0x95].kind == A_KATAKANA_ROW &&
                  PairActions.v[3][0x40].kind == A_OTHER,
              "rows that never convert");

// The full-width forms of the half-width letters 0xA6-0xDD: alone, with the
// voiced mark, with the semi-voiced mark (0 where the letter does not take
// it), for hiragana or katakana and for marks joined or kept apart.
struct LetterForms {
  std::uint16_t code, voiced, semi;
};

struct LetterTable {
  LetterForms v[4][56];  // by letter_variant(flags)
};

// The index into Letters (and the tables derived from it) for a flag word:
// FULL_KATAKANA in bit 0, MARKS_SEPARATE in bit 1.
constexpr unsigned letter_variant(WidthFlags f) {
  return ((f & FULL_KATAKANA) ? 1u : 0u) + ((f & MARKS_SEPARATE) ? 2u : 0u);
}

constexpr LetterTable make_letters() {
  LetterTable t{};
  for (int variant = 0; variant < 4; ++variant) {
    const bool kata = (variant & 1) != 0;
    const bool separate = (variant & 2) != 0;
    for (int b = 0xA6; b <= 0xDD; ++b) {
      const unsigned char e = KanaToFull[b - 0xA6];
      const unsigned index = e & 0x7Fu;
      auto code = [kata](unsigned i) {
        return static_cast<std::uint16_t>(kata ? katakana_code(i) : hiragana_code(i));
      };
      LetterForms f{code(index), 0, 0};
      if (e & 0x80) {
        if (b != 0xB3) {
          f.voiced = code(index + 1);
        } else if (kata && !separate) {
          f.voiced = 0x8394;  // ヴ, katakana only
        }
      }
      if (b >= 0xCA && b <= 0xCE && !separate) f.semi = code(index + 2);
      t.v[variant][b - 0xA6] = f;
    }
  }
  return t;
}

// 4 x 56 entries; 0xB0 (ｰ) has one that is never read.
inline constexpr LetterTable Letters = make_letters();
static_assert(Letters.v[1][0xB6 - 0xA6].voiced == 0x834B &&
                  Letters.v[0][0xB6 - 0xA6].voiced == 0x82AA,
              "ｶﾞ gives ガ or が");
static_assert(Letters.v[1][0xB3 - 0xA6].voiced == 0x8394 && Letters.v[3][0xB3 - 0xA6].voiced == 0 &&
                  Letters.v[0][0xB3 - 0xA6].voiced == 0,
              "ｳﾞ forms ヴ only as katakana with marks joined");
static_assert(Letters.v[1][0xCA - 0xA6].semi == 0x8370 && Letters.v[3][0xCA - 0xA6].semi == 0 &&
                  Letters.v[3][0xCA - 0xA6].voiced == 0x836F,
              "ﾊﾟ gives パ unless marks stay apart; ﾊﾞ joins either way");
static_assert(Letters.v[1][0xD1 - 0xA6].code == 0x8380, "ﾑ gives ム");

struct HighFullTable {
  std::uint16_t code[256];
};

constexpr HighFullTable make_high_full() {
  HighFullTable t{};
  for (int b = 0xA1; b <= 0xA5; ++b)
    t.code[b] = static_cast<std::uint16_t>(0x8100u + SymbolToFull[32 + (b - 0xA1)]);
  t.code[0xB0] = 0x815B;
  t.code[0xDE] = static_cast<std::uint16_t>(0x8100u + SymbolToFull[37]);
  t.code[0xDF] = static_cast<std::uint16_t>(0x8100u + SymbolToFull[38]);
  return t;
}

// 256 entries: the full-width form of the kana punctuation, ･ ｰ and the marks
// standing alone; 0 for every other byte.
inline constexpr HighFullTable HighFull = make_high_full();
static_assert(HighFull.code[0xA1] == 0x8142 && HighFull.code[0xA5] == 0x8145 &&
                  HighFull.code[0xB0] == 0x815B && HighFull.code[0xDF] == 0x814B,
              "｡ ･ ｰ ﾟ");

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

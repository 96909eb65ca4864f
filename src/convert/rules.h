// The conversion rules as constant data, derived from the four tables of
// tables.h: the class of every byte, the kind of every double-byte character,
// what each character becomes under the flags and the class it leaves, the
// transforms, and the sets of bytes that the vector kernels test for.  Every
// kernel takes what it knows of characters from here, so a rule is written
// once.
#ifndef KWZ_RULES_H
#define KWZ_RULES_H

#include <cstddef>
#include <cstdint>

#include "kwz/convert.h"
#include "tables.h"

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

constexpr unsigned char VOICED_MARK = 0xDE;       // ﾞ
constexpr unsigned char SEMI_VOICED_MARK = 0xDF;  // ﾟ

constexpr unsigned char class_of(int b) {
  if (b < 0x80) return B_ASCII;
  if (b == 0x80) return B_SINGLE;
  if (is_lead_byte(b)) {
    const int group = b <= 0x83 ? b - 0x81 : 3;
    return static_cast<unsigned char>(B_LEAD | B_LEAD_BIT | group << B_GROUP_SHIFT);
  }
  if (b >= 0xA1 && b <= 0xA4) return B_KANA_PUNCT;
  if (b == 0xA5 || b == 0xB0) return B_DOT_BAR;
  if (b >= 0xA6 && b <= 0xDD) return B_LETTER;
  if (b == VOICED_MARK || b == SEMI_VOICED_MARK) return B_MARK;
  return B_NONE;  // 0xA0, 0xFD-0xFF
}

struct ByteClassTable {
  unsigned char v[256];
};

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

constexpr int lead_group(int lead) { return (ByteClasses.v[lead] >> B_GROUP_SHIFT) & 3; }

// The class a character leaves, where it is no CLS_* value: the class stays
// as it was.
constexpr unsigned char CLASS_KEPT = 0x80;

// 8 entries, by B_* class: the class that a single byte leaves (0x80 and
// ASCII the single-byte class, a half-width letter its own, the rest none);
// that of a lead byte is decided by its pair.
constexpr unsigned char ClassAfterByte[8] = {CLS_SINGLE, CLS_SINGLE, CLASS_KEPT,    CLASS_KEPT,
                                             CLASS_KEPT, CLASS_KEPT, CLS_HALF_KANA, CLASS_KEPT};

// ---------------------------------------------------------------------------
// Kinds of double-byte character, by what converts or transforms them and
// what class they leave.

enum : unsigned char {
  K_SPACE,         // 0x8140, the ideographic space
  K_KANA_CONTEXT,  // ・゛゜ー: converted by the kind of kana before them
  K_KANA_FIXED,    // 、。「」
  K_SYMBOL,        // the rest of 0x8141-0x8197 but ￥ and ＼
  K_YEN,           // ￥ 0x818F
  K_BACKSLASH,     // ＼ 0x815F
  K_SYMBOL_HIGH,   // 0x8198-0x81FC: never converted
  K_DIGIT,         // ０-９ 0x824F-0x8258
  K_UPPER,         // Ａ-Ｚ 0x8260-0x8279
  K_LOWER,         // ａ-ｚ 0x8281-0x829A
  K_HIRAGANA,      // 0x829F-0x82F1
  K_HIRAGANA_ROW,  // the rest of lead 0x82: never converted, hiragana context
  K_KATAKANA,      // 0x8340-0x8393 (and the hole at 0x837F, for the transforms)
  K_VU,            // ヴ 0x8394: to half width, but no hiragana counterpart
  K_KATAKANA_ROW,  // 0x8395-0x83FC: never converted, katakana context
  K_OTHER,         // leads 0x84-0x9F and 0xE0-0xFC: never converted
  K_KINDS
};

constexpr unsigned char kind_of_pair(int group, int t) {
  if (group == 0) {
    if (t < 0x40 || t > 0x97) return K_SYMBOL_HIGH;
    if (t == 0x40) return K_SPACE;
    if (t == 0x8F) return K_YEN;
    if (t == 0x5F) return K_BACKSLASH;
    // The eight kana symbols are those with a half-width kana form.
    const unsigned char e = SymbolToHalf[t - 0x40];
    if (e >= 0xA1 && e <= 0xA4) return K_KANA_FIXED;
    if (e >= 0xA5) return K_KANA_CONTEXT;
    return K_SYMBOL;
  }
  if (group == 1) {
    if (t >= 0x4F && t <= 0x58) return K_DIGIT;
    if (t >= 0x60 && t <= 0x79) return K_UPPER;
    if (t >= 0x81 && t <= 0x9A) return K_LOWER;
    if (t >= 0x9F && t <= 0xF1) return K_HIRAGANA;
    return K_HIRAGANA_ROW;
  }
  if (group == 2) {
    if (t >= 0x40 && t <= 0x93) return K_KATAKANA;
    if (t == 0x94) return K_VU;
    return K_KATAKANA_ROW;
  }
  return K_OTHER;
}

struct PairKindTable {
  unsigned char v[4][256];
};

constexpr PairKindTable make_pair_kinds() {
  PairKindTable k{};
  for (int g = 0; g < 4; ++g) {
    for (int t = 0; t < 256; ++t) k.v[g][t] = kind_of_pair(g, t);
  }
  return k;
}

// 4 x 256 entries, indexed by the lead byte's group and the trail byte: K_*.
inline constexpr PairKindTable PairKinds = make_pair_kinds();
static_assert(PairKinds.v[0][0x40] == K_SPACE && PairKinds.v[0][0x5B] == K_KANA_CONTEXT &&
                  PairKinds.v[0][0x76] == K_KANA_FIXED && PairKinds.v[0][0x8F] == K_YEN &&
                  PairKinds.v[0][0x98] == K_SYMBOL_HIGH,
              "ideographic space, ー, 」, ￥, the first symbol without a half-width form");
static_assert(PairKinds.v[1][0x9E] == K_HIRAGANA_ROW && PairKinds.v[2][0x94] == K_VU &&
                  PairKinds.v[3][0x40] == K_OTHER,
              "row ends");

// ---------------------------------------------------------------------------
// Double-byte characters to half width.

// Whether a double-byte character of `kind` converts under `f` after a
// character that left the class `prev`.
constexpr bool pair_converts(unsigned kind, WidthFlags f, unsigned prev) {
  switch (kind) {
    case K_SPACE:
      return (f & (HALF_SPACE | HALF_SYMBOLS)) != 0;
    case K_KANA_CONTEXT: {
      const WidthFlags bit = prev == CLS_HIRAGANA   ? HALF_HIRAGANA
                             : prev == CLS_KATAKANA ? HALF_KATAKANA
                                                    : HALF_KANA_SYMBOLS;
      return (f & bit) != 0;
    }
    case K_KANA_FIXED:
      return (f & HALF_KANA_SYMBOLS) != 0;
    case K_SYMBOL:
      return (f & HALF_SYMBOLS) != 0;
    case K_YEN:
      return (f & HALF_SYMBOLS) != 0 && (f & BACKSLASH_FULL) == 0;
    case K_BACKSLASH:
      return (f & HALF_SYMBOLS) != 0 && (f & BACKSLASH_FULL) != 0;
    case K_DIGIT:
      return (f & HALF_DIGITS) != 0;
    case K_UPPER:
    case K_LOWER:
      return (f & HALF_ALPHA) != 0;
    case K_HIRAGANA:
      return (f & HALF_HIRAGANA) != 0;
    case K_KATAKANA:
    case K_VU:
      return (f & HALF_KATAKANA) != 0;
    default:
      return false;
  }
}

// The class that a double-byte character of `kind` leaves under `f`, or
// CLASS_KEPT.  It never depends on whether the character converts.
constexpr unsigned char class_after_pair(unsigned kind, WidthFlags f) {
  switch (kind) {
    case K_SPACE:
      return (f & (HALF_SPACE | HALF_SYMBOLS)) ? static_cast<unsigned char>(CLS_DOUBLE)
                                               : CLASS_KEPT;
    case K_SYMBOL:
    case K_YEN:
    case K_BACKSLASH:
      return (f & HALF_SYMBOLS) ? static_cast<unsigned char>(CLS_DOUBLE) : CLASS_KEPT;
    case K_KANA_CONTEXT:
    case K_KANA_FIXED:
    case K_SYMBOL_HIGH:
      return CLASS_KEPT;
    case K_HIRAGANA:
    case K_HIRAGANA_ROW:
      return CLS_HIRAGANA;
    case K_KATAKANA:
    case K_VU:
    case K_KATAKANA_ROW:
      return CLS_KATAKANA;
    default:  // digits, letters, other leads
      return CLS_DOUBLE;
  }
}

// 16 entries, by kind: the class a double-byte character leaves when no
// flag of the low byte is set.
struct PairClassTable {
  unsigned char v[K_KINDS];
};

constexpr PairClassTable make_pair_classes() {
  PairClassTable t{};
  for (unsigned k = 0; k < K_KINDS; ++k) t.v[k] = class_after_pair(k, 0);
  return t;
}

inline constexpr PairClassTable PairClasses = make_pair_classes();

// The half-width form of a double-byte character, in output order, with its
// length; a character without one has itself (length 2) there.  The
// ideographic space has two spaces: one of them counts without HALF_SPACE.
struct HalfForm {
  unsigned char half[2];
  unsigned char len;
  unsigned char kind;
};

// The kana index of a hiragana and of a katakana by its trail byte (the
// katakana block skips the trail byte 0x7F), and the byte that the letters of
// KanaToHalf count from (ｦ).
constexpr int HIRAGANA_FIRST_TRAIL = 0x9F;
constexpr int KATAKANA_FIRST_TRAIL = 0x40;
constexpr int KATAKANA_HOLE = 0x7F;
constexpr unsigned hiragana_index(int t) { return static_cast<unsigned>(t - HIRAGANA_FIRST_TRAIL); }
constexpr unsigned katakana_index(int t) {
  return static_cast<unsigned>(t - KATAKANA_FIRST_TRAIL - (t > KATAKANA_HOLE));
}
constexpr unsigned char KANA_HALF_BASE = 0xA6;

constexpr HalfForm half_kana_form(unsigned index, int lead, int t, unsigned char kind) {
  const unsigned char e = KanaToHalf[index];
  if (e == 0xFF) {
    return {{static_cast<unsigned char>(lead), static_cast<unsigned char>(t)}, 2, kind};
  }
  const unsigned char k = static_cast<unsigned char>(KANA_HALF_BASE + (e & 0x3F));
  if (e & 0x80) return {{k, VOICED_MARK}, 2, kind};
  if (e & 0x40) return {{k, SEMI_VOICED_MARK}, 2, kind};
  return {{k, 0}, 1, kind};
}

constexpr HalfForm half_form(int group, int t) {
  const unsigned char lead = static_cast<unsigned char>(0x81 + group);
  const unsigned char trail = static_cast<unsigned char>(t);
  const unsigned char kind = kind_of_pair(group, t);
  switch (kind) {
    case K_SPACE:
      return {{0x20, 0x20}, 2, kind};
    case K_YEN:
    case K_BACKSLASH:
      return {{0x5C, 0}, 1, kind};
    case K_KANA_CONTEXT:
    case K_KANA_FIXED:
    case K_SYMBOL: {
      const unsigned char e = SymbolToHalf[t - 0x40];
      if (e == 0) return {{lead, trail}, 2, kind};
      return {{e, 0}, 1, kind};
    }
    case K_DIGIT:
    case K_UPPER:
      return {{static_cast<unsigned char>(t - 0x1F), 0}, 1, kind};
    case K_LOWER:
      return {{static_cast<unsigned char>(t - 0x20), 0}, 1, kind};
    case K_HIRAGANA:
      return half_kana_form(hiragana_index(t), lead, t, kind);
    case K_KATAKANA:
    case K_VU:
      if (t == KATAKANA_HOLE) break;  // no character
      return half_kana_form(katakana_index(t), lead, t, kind);
    default:
      break;
  }
  return {{lead, trail}, 2, kind};
}

struct HalfFormTable {
  HalfForm v[4][256];
};

constexpr HalfFormTable make_half_forms() {
  HalfFormTable a{};
  for (int g = 0; g < 4; ++g) {
    for (int t = 0; t < 256; ++t) a.v[g][t] = half_form(g, t);
  }
  return a;
}

// 4 x 256 entries, by the lead byte's group (0x81, 0x82, 0x83, the rest) and
// the trail byte; entries of invalid trail bytes are never read.
inline constexpr HalfFormTable HalfForms = make_half_forms();
static_assert(sizeof(HalfForm) == 4, "a form is one word");
static_assert(HalfForms.v[0][0x49].half[0] == 0x21 && HalfForms.v[0][0x49].len == 1 &&
                  HalfForms.v[0][0x49].kind == K_SYMBOL,
              "！ gives !");
static_assert(HalfForms.v[0][0x4C].half[0] == 0x81 && HalfForms.v[0][0x4C].len == 2,
              "´ has no half-width form");
static_assert(HalfForms.v[1][0xAA].half[0] == 0xB6 && HalfForms.v[1][0xAA].half[1] == 0xDE &&
                  HalfForms.v[1][0xAA].len == 2 && HalfForms.v[1][0xAA].kind == K_HIRAGANA,
              "が gives ｶﾞ");
static_assert(HalfForms.v[2][0x80].half[0] == 0xD1 && HalfForms.v[2][0x94].half[0] == 0xB3 &&
                  HalfForms.v[2][0x8E].half[0] == 0x83 && HalfForms.v[2][0x8E].len == 2,
              "ム gives ﾑ, ヴ gives ｳﾞ, ヮ has none");

// ---------------------------------------------------------------------------
// Single bytes to full width.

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

// The -e bits that convert bytes below 0x80.
constexpr WidthFlags ASCII_FLAGS = FULL_SYMBOLS | FULL_DIGITS | FULL_ALPHA | FULL_SPACE;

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
  t.code[VOICED_MARK] = static_cast<std::uint16_t>(0x8100u + SymbolToFull[37]);
  t.code[SEMI_VOICED_MARK] = static_cast<std::uint16_t>(0x8100u + SymbolToFull[38]);
  return t;
}

// 256 entries: the full-width form of the kana punctuation, ･ ｰ and the marks
// standing alone; 0 for every other byte.
inline constexpr HighFullTable HighFull = make_high_full();
static_assert(HighFull.code[0xA1] == 0x8142 && HighFull.code[0xA5] == 0x8145 &&
                  HighFull.code[0xB0] == 0x815B && HighFull.code[0xDF] == 0x814B,
              "｡ ･ ｰ ﾟ");

// Whether a single byte of B_* class `cls` other than a letter converts
// under `f`, after a half-width letter (`after_letter`: the class is
// CLS_HALF_KANA) or not.
constexpr bool high_converts(unsigned cls, WidthFlags f, bool after_letter) {
  const bool kana_symbols = (f & FULL_KANA_SYMBOLS) != 0;
  const bool letters = (f & (FULL_KATAKANA | FULL_HIRAGANA)) != 0;
  switch (cls) {
    case B_KANA_PUNCT:
      return kana_symbols;
    case B_DOT_BAR:
      return after_letter ? letters : kana_symbols;
    case B_MARK:
      return kana_symbols || (after_letter && letters);
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// Case and kana-kind transforms.

// What a single byte becomes under the transforms.
constexpr unsigned char transformed_byte(int b, TransformFlags f) {
  if ((f & LOWER_HALF) && b >= 0x41 && b <= 0x5A) return static_cast<unsigned char>(b + 0x20);
  if ((f & UPPER_HALF) && b >= 0x61 && b <= 0x7A) return static_cast<unsigned char>(b - 0x20);
  return static_cast<unsigned char>(b);
}

// Whether a transform of `f` changes the double-byte characters of `kind`.
constexpr bool transform_changes(unsigned kind, TransformFlags f) {
  switch (kind) {
    case K_UPPER:
      return (f & LOWER_FULL) != 0;
    case K_LOWER:
      return (f & UPPER_FULL) != 0;
    case K_HIRAGANA:
      return (f & HIRA_TO_KATA) != 0;
    case K_KATAKANA:
      return (f & KATA_TO_HIRA) != 0;
    default:
      return false;
  }
}

// What a transform that changes the kind of a double-byte character makes of
// it: its new lead byte, and its new trail byte by lead group.
constexpr unsigned char swapped_trail(int group, int t) {
  switch (kind_of_pair(group, t)) {
    case K_UPPER:
      return static_cast<unsigned char>(t + 0x21);
    case K_LOWER:
      return static_cast<unsigned char>(t - 0x21);
    case K_HIRAGANA: {
      // 0x9F-0xDD to 0x40-0x7E, 0xDE-0xF1 to 0x80-0x93: over the hole at 0x837F.
      const int k = t - 0x5F;
      return static_cast<unsigned char>(k > 0x7E ? k + 1 : k);
    }
    case K_KATAKANA:
      return static_cast<unsigned char>((t > 0x7E ? t - 1 : t) + 0x5F);
    default:
      return static_cast<unsigned char>(t);
  }
}

struct SwapTable {
  unsigned char trail[4][256];
  unsigned char lead[K_KINDS];
};

constexpr SwapTable make_swaps() {
  SwapTable s{};
  for (int g = 0; g < 4; ++g) {
    for (int t = 0; t < 256; ++t) s.trail[g][t] = swapped_trail(g, t);
  }
  for (int k = 0; k < K_KINDS; ++k) s.lead[k] = k == K_HIRAGANA ? 0x83 : 0x82;
  return s;
}

// 4 x 256 trail bytes by lead group and trail; 16 lead bytes by kind.
inline constexpr SwapTable Swaps = make_swaps();
static_assert(Swaps.trail[1][0x9F] == 0x40 && Swaps.trail[1][0xDD] == 0x7E &&
                  Swaps.trail[1][0xDE] == 0x80 && Swaps.trail[1][0xF1] == 0x93,
              "ぁ ミ ム ん to katakana");
static_assert(Swaps.trail[2][0x7E] == 0xDD && Swaps.trail[2][0x80] == 0xDE &&
                  Swaps.trail[2][0x93] == 0xF1 && Swaps.trail[2][0x94] == 0x94,
              "ミ ム ン to hiragana; ヴ stays");
static_assert(Swaps.trail[1][0x60] == 0x81 && Swaps.trail[1][0x9A] == 0x79, "Ａ to ａ, ｚ to Ｚ");

// ---------------------------------------------------------------------------
// Sets of bytes, for the vector kernels: each set is taken from the classes
// and rules above, and the kernels test for it by the ranges it falls into.

struct ByteSet {
  std::uint64_t w[4];
  constexpr bool has(int b) const { return ((w[b >> 6] >> (b & 63)) & 1) != 0; }
};

template <class Pred>
constexpr ByteSet byte_set(Pred pred) {
  ByteSet s{};
  for (int b = 0; b < 256; ++b) {
    if (pred(b)) s.w[b >> 6] |= std::uint64_t{1} << (b & 63);
  }
  return s;
}

constexpr bool same_bytes(const ByteSet& a, const ByteSet& b) {
  return a.w[0] == b.w[0] && a.w[1] == b.w[1] && a.w[2] == b.w[2] && a.w[3] == b.w[3];
}

struct ByteRange {
  unsigned char lo, hi;
};

template <int N>
struct ByteRanges {
  ByteRange r[N];
};

// The `N` runs of consecutive bytes that make up `s`, in order; a set of
// any other number of runs does not compile.
template <int N>
constexpr ByteRanges<N> ranges_of(const ByteSet& s) {
  ByteRanges<N> out{};
  int n = 0;
  for (int b = 0; b < 256;) {
    if (!s.has(b)) {
      ++b;
      continue;
    }
    const int lo = b;
    while (b < 256 && s.has(b)) ++b;
    if (n == N) throw "the set has more runs than the ranges";
    out.r[n++] = {static_cast<unsigned char>(lo), static_cast<unsigned char>(b - 1)};
  }
  if (n != N) throw "the set has fewer runs than the ranges";
  return out;
}

template <int N>
constexpr bool in_ranges(int b, const ByteRanges<N>& r) {
  for (const ByteRange& x : r.r) {
    if (b >= x.lo && b <= x.hi) return true;
  }
  return false;
}

constexpr unsigned char class_bits(int b) { return ByteClasses.v[b] & B_CLASS_MASK; }

// Lead bytes, valid trail bytes and the bytes that are none.
inline constexpr ByteSet LeadBytes = byte_set([](int b) { return class_bits(b) == B_LEAD; });
inline constexpr ByteSet TrailBytes =
    byte_set([](int b) { return (ByteClasses.v[b] & B_TRAIL_OK) != 0; });
inline constexpr ByteSet NoTrailBytes = byte_set([](int b) { return !TrailBytes.has(b); });
inline constexpr ByteRanges<2> LeadRanges = ranges_of<2>(LeadBytes);
inline constexpr ByteRanges<2> TrailRanges = ranges_of<2>(TrailBytes);
inline constexpr ByteRanges<3> NoTrailRanges = ranges_of<3>(NoTrailBytes);

// The same by fewer tests.  Flipping bit 0x20 moves the two runs of lead
// bytes into one (0x81-0x9F to 0xA1-0xBF, 0xE0-0xFC to 0xC0-0xDC); the trail
// bytes are one run with holes in it (0x40-0xFC but 0x7F).  ranges_of<1>
// proves each.
constexpr int LEAD_FOLD = 0x20;
inline constexpr ByteRanges<1> FoldedLeadRanges =
    ranges_of<1>(byte_set([](int b) { return LeadBytes.has(b ^ LEAD_FOLD); }));
inline constexpr ByteRanges<1> TrailSpanRanges = ranges_of<1>(
    byte_set([](int b) { return b >= TrailRanges.r[0].lo && b <= TrailRanges.r[1].hi; }));
inline constexpr ByteRanges<1> TrailHoleRanges = ranges_of<1>(
    byte_set([](int b) { return in_ranges(b, TrailSpanRanges) && !TrailBytes.has(b); }));

// The lead bytes whose characters leave the class as it was while no flag
// converts a double-byte character: 0x81.
inline constexpr ByteSet ClassKeepingLeads = byte_set([](int b) {
  if (!LeadBytes.has(b)) return false;
  for (int t = 0; t < 256; ++t) {
    if (TrailBytes.has(t) && PairClasses.v[PairKinds.v[lead_group(b)][t]] != CLASS_KEPT) {
      return false;
    }
  }
  return true;
});
inline constexpr ByteRanges<1> ClassKeepingLeadRanges = ranges_of<1>(ClassKeepingLeads);

// Half-width kana: letters, punctuation, ･ ｰ and the marks; the letters; and
// the single bytes above 0x7F that leave the single-byte class (0x80).
inline constexpr ByteSet HalfKanaBytes = byte_set([](int b) {
  const unsigned k = class_bits(b);
  return k == B_KANA_PUNCT || k == B_DOT_BAR || k == B_LETTER || k == B_MARK;
});
inline constexpr ByteSet LetterBytes = byte_set([](int b) { return class_bits(b) == B_LETTER; });
inline constexpr ByteSet HighSingleBytes =
    byte_set([](int b) { return b >= 0x80 && ClassAfterByte[class_bits(b)] == CLS_SINGLE; });
inline constexpr ByteRanges<1> HalfKanaRanges = ranges_of<1>(HalfKanaBytes);
inline constexpr ByteRanges<2> LetterRanges = ranges_of<2>(LetterBytes);
inline constexpr ByteRanges<1> HighSingleRanges = ranges_of<1>(HighSingleBytes);

// ASCII by the -e bit that converts it.
template <WidthFlags bit>
constexpr ByteSet ascii_by_bit() {
  return byte_set([](int b) { return b < 0x80 && full_bit_of_ascii(b) == bit; });
}
inline constexpr ByteSet SpaceBytes = ascii_by_bit<FULL_SPACE>();
inline constexpr ByteSet DigitBytes = ascii_by_bit<FULL_DIGITS>();
inline constexpr ByteSet AlphaBytes = ascii_by_bit<FULL_ALPHA>();
inline constexpr ByteSet SymbolBytes = ascii_by_bit<FULL_SYMBOLS>();
// Digits, letters and symbols: every byte with a full-width form but the space.
inline constexpr ByteSet PrintableBytes =
    byte_set([](int b) { return DigitBytes.has(b) || AlphaBytes.has(b) || SymbolBytes.has(b); });
inline constexpr ByteRanges<1> SpaceRanges = ranges_of<1>(SpaceBytes);
inline constexpr ByteRanges<1> DigitRanges = ranges_of<1>(DigitBytes);
inline constexpr ByteRanges<2> AlphaRanges = ranges_of<2>(AlphaBytes);
inline constexpr ByteRanges<1> PrintableRanges = ranges_of<1>(PrintableBytes);

// Letters of either case are found as small letters once bit 0x20 is set:
// the small letters' range, and the proof that it finds exactly the letters.
inline constexpr ByteRanges<1> FoldedAlphaRanges =
    ranges_of<1>(byte_set([](int b) { return AlphaBytes.has(b) && (b & 0x20); }));
static_assert(same_bytes(AlphaBytes,
                         byte_set([](int b) { return in_ranges(b | 0x20, FoldedAlphaRanges); })),
              "setting bit 0x20 folds the capitals onto the small letters and nothing else");

// The full-width forms of ASCII lead with one byte for digits and letters
// and another for symbols and the space; the vector kernels take the lead
// byte by kind instead of from a table where this holds.
constexpr unsigned ascii_lead(int b) { return AsciiFull.code[0][b] >> 8; }
constexpr bool ascii_leads_by_kind() {
  for (int bs = 0; bs < 2; ++bs) {
    for (int b = 0; b < 0x80; ++b) {
      if (!full_bit_of_ascii(b)) continue;
      const bool alnum = DigitBytes.has(b) || AlphaBytes.has(b);
      const unsigned want = ascii_lead(alnum ? '0' : '!');
      if ((AsciiFull.code[bs][b] >> 8) != want) return false;
    }
  }
  return ascii_lead('0') == ascii_lead('A') && ascii_lead('0') == ascii_lead('!') + 1;
}
inline constexpr bool AsciiLeadsByKind = ascii_leads_by_kind();
inline constexpr unsigned char AsciiSymbolLead = static_cast<unsigned char>(ascii_lead('!'));

// The bytes that the case transforms change, and the trail bytes of the
// double-byte characters that each transform changes.
inline constexpr ByteRanges<1> SmallLetterRanges =
    ranges_of<1>(byte_set([](int b) { return transformed_byte(b, UPPER_HALF) != b; }));
inline constexpr ByteRanges<1> CapitalLetterRanges =
    ranges_of<1>(byte_set([](int b) { return transformed_byte(b, LOWER_HALF) != b; }));
template <unsigned kind>
constexpr ByteSet trails_of_kind(int group) {
  return byte_set([group](int t) { return PairKinds.v[group][t] == kind; });
}
inline constexpr ByteRanges<1> FullCapitalTrails = ranges_of<1>(trails_of_kind<K_UPPER>(1));
inline constexpr ByteRanges<1> FullSmallTrails = ranges_of<1>(trails_of_kind<K_LOWER>(1));
inline constexpr ByteRanges<1> HiraganaTrails = ranges_of<1>(trails_of_kind<K_HIRAGANA>(1));
inline constexpr ByteRanges<1> KatakanaTrails = ranges_of<1>(trails_of_kind<K_KATAKANA>(2));

// The four symbols ・゛゜ー, converted by the class before them, as the
// 16-bit words that their two bytes load as (lead byte low).
struct PairCodes {
  std::uint16_t v[4];
};

constexpr PairCodes make_kana_context_codes() {
  PairCodes c{};
  int n = 0;
  for (int t = 0; t < 256; ++t) {
    if (PairKinds.v[0][t] != K_KANA_CONTEXT) continue;
    if (n == 4) throw "more than four kana symbols take their context";
    c.v[n++] = static_cast<std::uint16_t>(t << 8 | 0x81);
  }
  if (n != 4) throw "fewer than four kana symbols take their context";
  return c;
}

inline constexpr PairCodes KanaContextCodes = make_kana_context_codes();

}  // namespace kwz

#endif

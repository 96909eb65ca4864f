// The width tables by their properties: each direction undoes the other on
// every character it converts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kwz/convert.h"
#include "kwz_test.h"
#include "levels.h"
#include "sjis_bytes.h"
#include "tables.h"

using namespace kwz;
using kwz_test::hex;
using kwz_test::is_half_letter;

namespace {

std::string convert(const std::string& in, WidthFlags flags) {
  const kwz_test::Piece r = kwz_test::convert_exact(in, flags);
  EXPECT_FALSE(r.malformed) << hex(in);
  return r.out;
}

std::string ch(int b) { return std::string(1, static_cast<char>(b)); }

constexpr WidthFlags ALL_FULL_BUT_LETTERS =
    FULL_SYMBOLS | FULL_DIGITS | FULL_ALPHA | FULL_KANA_SYMBOLS | FULL_SPACE;
// Every to-half-width bit but the one that makes a full-width space two spaces.
constexpr WidthFlags ALL_HALF_ONE_SPACE =
    HALF_SYMBOLS | HALF_DIGITS | HALF_ALPHA | HALF_KANA_SYMBOLS | HALF_KATAKANA | HALF_HIRAGANA;

}  // namespace

class Tables : public kwz_test::AtEachLevel {};
KWZ_AT_EACH_LEVEL(Tables);

TEST_P(Tables, EverySingleByteComesBackFromFullWidth) {
  for (WidthFlags yen : {WidthFlags{0}, WidthFlags{BACKSLASH_FULL}}) {
    for (WidthFlags kind : {WidthFlags{FULL_KATAKANA}, WidthFlags{FULL_HIRAGANA}}) {
      const WidthFlags to_full = ALL_FULL_BUT_LETTERS | kind | yen;
      const WidthFlags to_half = ALL_HALF_ONE_SPACE | yen;
      for (int b = 0x20; b <= 0xDF; ++b) {
        if (b > 0x7E && b < 0xA1) continue;
        const std::string full = convert(ch(b), to_full);
        ASSERT_EQ(full.size(), 2u) << "converts to one full-width character: " << b;
        EXPECT_EQ(hex(convert(full, to_half)), hex(ch(b))) << "via " << hex(full);
      }
    }
  }
}

TEST_P(Tables, EveryLetterWithAMarkComesBackFromFullWidth) {
  for (WidthFlags kind : {WidthFlags{FULL_KATAKANA}, WidthFlags{FULL_HIRAGANA},
                          WidthFlags{FULL_KATAKANA | MARKS_SEPARATE}}) {
    for (int b = 0xA6; b <= 0xDD; ++b) {
      if (!is_half_letter(b)) continue;
      for (int mark : {0xDE, 0xDF}) {
        const std::string in = ch(b) + ch(mark);
        const std::string full = convert(in, kind);
        EXPECT_EQ(hex(convert(full, HALF_KATAKANA | HALF_HIRAGANA)), hex(in))
            << "via " << hex(full);
      }
    }
  }
}

TEST_P(Tables, EveryDoubleByteCharacterComesBackFromHalfWidth) {
  int converted = 0;
  for (WidthFlags yen : {WidthFlags{0}, WidthFlags{BACKSLASH_FULL}}) {
    for (int lead = 0x81; lead <= 0x84; ++lead) {
      for (int trail = 0x40; trail <= 0xFC; ++trail) {
        if (trail == 0x7F) continue;
        const std::string in = ch(lead) + ch(trail);
        const std::string half = convert(in, ALL_HALF_ONE_SPACE | yen);
        if (half == in) continue;
        ++converted;
        EXPECT_LE(half.size(), 2u) << hex(in);
        const bool hiragana = lead == 0x82 && trail >= 0x9F;
        const WidthFlags back =
            ALL_FULL_BUT_LETTERS | (hiragana ? FULL_HIRAGANA : FULL_KATAKANA) | yen;
        EXPECT_EQ(hex(convert(half, back)), hex(in)) << "via " << hex(half);
      }
    }
  }
  // As many as the other direction makes, for each choice of backslash: 41
  // symbols (32 ASCII, the space, 8 kana symbols), 10 digits, 52 letters,
  // and 55 letters + 20 voiced + 5 semi-voiced kana, plus ヴ among katakana.
  EXPECT_EQ(converted, 2 * (41 + 10 + 52 + 80 + 81));
}

TEST(TableData, KanaToHalfAndKanaToFullAreInverse) {
  for (unsigned index = 0; index < sizeof(KanaToHalf); ++index) {
    const unsigned char e = KanaToHalf[index];
    if (e == 0xFF) continue;
    const int letter = 0xA6 + (e & 0x3F);
    ASSERT_TRUE(is_half_letter(letter)) << index;
    const unsigned char f = KanaToFull[letter - 0xA6];
    if (e & 0x80) {
      EXPECT_TRUE(f & 0x80) << "the letter takes the voiced mark: " << index;
      EXPECT_EQ(index, letter == 0xB3 ? 0x53u : (f & 0x7Fu) + 1) << index;
    } else if (e & 0x40) {
      EXPECT_TRUE(letter >= 0xCA && letter <= 0xCE) << index;
      EXPECT_EQ(index, (f & 0x7Fu) + 2) << index;
    } else {
      EXPECT_EQ(index, f & 0x7Fu) << index;
    }
  }
  // And each letter's own index, voiced and semi-voiced forms lead back to it.
  for (int letter = 0xA6; letter <= 0xDD; ++letter) {
    if (!is_half_letter(letter)) continue;
    const unsigned char f = KanaToFull[letter - 0xA6];
    const unsigned char offset = static_cast<unsigned char>(letter - 0xA6);
    EXPECT_EQ(KanaToHalf[f & 0x7F], offset) << letter;
    if (f & 0x80) {
      const unsigned voiced = letter == 0xB3 ? 0x53 : (f & 0x7F) + 1;
      EXPECT_EQ(KanaToHalf[voiced], offset | 0x80) << letter;
    }
    if (letter >= 0xCA && letter <= 0xCE) {
      EXPECT_EQ(KanaToHalf[(f & 0x7F) + 2], offset | 0x40) << letter;
    }
  }
}

TEST(TableData, SymbolToHalfAndSymbolToFullAreInverse) {
  // The half-width byte that each SymbolToFull entry serves, in table order.
  std::string served;
  for (int b = 0x21; b <= 0x7E; ++b) {
    const bool alnum =
        (b >= 0x30 && b <= 0x39) || (b >= 0x41 && b <= 0x5A) || (b >= 0x61 && b <= 0x7A);
    if (!alnum) served += ch(b);
  }
  served += "\xA1\xA2\xA3\xA4\xA5\xDE\xDF\\";
  ASSERT_EQ(served.size(), sizeof(SymbolToFull));
  std::vector<bool> reached(sizeof(SymbolToHalf), false);
  for (std::size_t k = 0; k < served.size(); ++k) {
    const int trail = SymbolToFull[k];
    ASSERT_TRUE(trail >= 0x40 && trail <= 0x97) << k;
    reached[trail - 0x40] = true;
    // ￥ and ＼ go back through the yen/backslash rule, not the table.
    const bool yen_rule = served[k] == '\\';
    EXPECT_EQ(SymbolToHalf[trail - 0x40], yen_rule ? 0 : static_cast<unsigned char>(served[k]))
        << k;
  }
  // Every other entry with a half-width form is the space or ー, which the
  // half-to-full rules make without the table.
  for (std::size_t t = 0; t < sizeof(SymbolToHalf); ++t) {
    if (SymbolToHalf[t] != 0 && !reached[t]) {
      EXPECT_TRUE(t == 0x00 || t == 0x1B) << t;
    }
  }
}

TEST(TableData, KatakanaCodesStepOverTheHole) {
  unsigned last = 0;
  for (unsigned index = 0; index < sizeof(KanaToHalf); ++index) {
    const unsigned code = katakana_code(index);
    EXPECT_NE(code, 0x837Fu);
    EXPECT_GT(code, last);
    EXPECT_EQ(code - index, index <= 0x3E ? 0x8340u : 0x8341u);
    last = code;
  }
  EXPECT_EQ(last, 0x8394u);
}

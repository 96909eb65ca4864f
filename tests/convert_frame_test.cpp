// The line conversion frame, called directly: byte classes, pair validity,
// the context class, malformed sequences, NUL bytes, and pieces of a line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kwz/convert.h"
#include "kwz_test.h"
#include "levels.h"
#include "sjis_bytes.h"

using namespace kwz;
using kwz_test::bytes;
using kwz_test::convert_exact;
using kwz_test::hex;
using kwz_test::is_half_letter;
using kwz_test::is_lead;
using kwz_test::is_trail;
using kwz_test::sjis;

namespace {

struct Converted {
  std::string out;
  bool malformed;
  std::uint8_t prev;
};

// The whole line through convert_piece, in buffers of exactly the input's
// size and twice that, so the sanitizer sees any read or write beyond them.
Converted whole(const std::string& in, WidthFlags flags, std::uint8_t prev = CLS_SINGLE) {
  const kwz_test::Piece p = convert_exact(in, flags, prev);
  EXPECT_EQ(p.consumed, in.size()) << hex(in);
  EXPECT_LE(p.written, 2 * in.size()) << hex(in);
  return {p.out, p.malformed, p.prev};
}

// The NUL-terminated form: output and whether the result was the buffer.
struct Terminated {
  std::string out;
  bool ok;
};

Terminated terminated(const std::string& in, WidthFlags flags) {
  const std::size_t len = std::strlen(in.c_str());
  std::vector<unsigned char> src(in.c_str(), in.c_str() + len + 1);
  std::vector<unsigned char> dst(2 * len + 1, 0xEE);
  unsigned char* r = convert_width(dst.data(), src.data(), flags);
  EXPECT_TRUE(r == nullptr || r == dst.data());
  const std::size_t n = std::strlen(reinterpret_cast<char*>(dst.data()));
  return {std::string(dst.begin(), dst.begin() + n), r != nullptr};
}

// Feeds the line to convert_piece in pieces that end at the given cuts (each
// piece but the last with line_ends false), handing the held-back bytes and
// the context on, as the filter does.
Converted in_pieces(const std::string& in, WidthFlags flags, const std::vector<std::size_t>& cuts) {
  std::string out;
  bool malformed = false;
  std::uint8_t prev = CLS_SINGLE;
  std::size_t pos = 0;
  std::vector<std::size_t> ends = cuts;
  ends.push_back(in.size());
  for (std::size_t k = 0; k < ends.size(); ++k) {
    const std::size_t end = std::max(ends[k], pos);
    const bool last = k + 1 == ends.size();
    const std::size_t n = end - pos;
    const kwz_test::Piece r = convert_exact(in.substr(pos, n), flags, prev, last);
    EXPECT_LE(r.written, 2 * n);
    EXPECT_TRUE(r.consumed == n || (!last && r.consumed + 1 == n))
        << "a piece holds back at most its last byte";
    out += r.out;
    malformed |= r.malformed;
    prev = r.prev;
    pos += r.consumed;
  }
  EXPECT_EQ(pos, in.size());
  return {out, malformed, prev};
}

std::string ch(int b) { return std::string(1, static_cast<char>(b)); }

}  // namespace

class Frame : public kwz_test::AtEachLevel {};
KWZ_AT_EACH_LEVEL(Frame);

TEST_P(Frame, EveryByteAloneIsCopiedAndSetsItsClass) {
  for (int b = 0; b < 256; ++b) {
    // Start from a class that no single byte sets, to see which bytes keep it.
    const Converted c = whole(ch(b), 0, CLS_KATAKANA);
    EXPECT_FALSE(c.malformed) << b;
    if (is_lead(b)) {
      EXPECT_EQ(c.out, "") << "a lead byte at the end of the line is dropped: " << b;
      continue;
    }
    EXPECT_EQ(c.out, ch(b)) << b;
    const std::uint8_t want = b <= 0x80           ? CLS_SINGLE
                              : is_half_letter(b) ? CLS_HALF_KANA
                                                  : CLS_KATAKANA;
    EXPECT_EQ(c.prev, want) << b;
  }
}

TEST_P(Frame, ClasslessBytesAreCopiedUnderEveryOption) {
  const std::vector<WidthFlags> all = {0xFFFF, 0x7FFF, FULL_DEFAULT | HALF_DEFAULT, 0x00FF, 0xFF00};
  for (WidthFlags f : all) {
    for (int b : {0x7F, 0x80, 0xA0, 0xFD, 0xFE, 0xFF}) {
      EXPECT_EQ(whole(ch(b) + "\n", f).out, ch(b) + "\n") << f << " " << b;
    }
  }
}

TEST_P(Frame, EveryLeadTrailPair) {
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    if (!is_lead(lead)) continue;
    for (int trail = 0; trail < 256; ++trail) {
      const std::string pair = ch(lead) + ch(trail);
      const Converted c = whole(pair, 0, CLS_HALF_KANA);
      if (is_trail(trail)) {
        EXPECT_EQ(c.out, pair) << hex(pair);
        EXPECT_FALSE(c.malformed) << hex(pair);
        std::uint8_t want = CLS_DOUBLE;
        if (lead == 0x81) want = CLS_HALF_KANA;  // no -jp: symbols keep the context
        if (lead == 0x82) {
          const bool alnum = (trail >= 0x4F && trail <= 0x58) || (trail >= 0x60 && trail <= 0x79) ||
                             (trail >= 0x81 && trail <= 0x9A);
          want = alnum ? CLS_DOUBLE : CLS_HIRAGANA;
        }
        if (lead == 0x83) want = CLS_KATAKANA;
        EXPECT_EQ(c.prev, want) << hex(pair);
      } else {
        // The lead byte goes; the byte after it is a character of its own.
        EXPECT_EQ(c.out, ch(trail)) << hex(pair);
        EXPECT_TRUE(c.malformed) << hex(pair);
        EXPECT_EQ(c.prev, trail < 0x80 ? CLS_SINGLE : CLS_DOUBLE) << hex(pair);
      }
      // The terminated form agrees, except that 0x00 ends the string there.
      const Terminated t = terminated(pair, 0);
      if (trail == 0) {
        EXPECT_EQ(t.out, "");
        EXPECT_TRUE(t.ok) << "a lead byte before the terminator is not malformed";
      } else {
        EXPECT_EQ(t.out, c.out) << hex(pair);
        EXPECT_EQ(t.ok, !c.malformed) << hex(pair);
      }
    }
  }
}

TEST_P(Frame, SymbolsEndTheKanaContextOnlyUnderTheirFlags) {
  for (WidthFlags f : {WidthFlags{0}, WidthFlags{HALF_SYMBOLS}, WidthFlags{HALF_SPACE},
                       WidthFlags{HALF_SYMBOLS | HALF_SPACE}}) {
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      if (trail == 0x7F) continue;
      const bool kana_symbol = trail == 0x41 || trail == 0x42 || trail == 0x45 || trail == 0x4A ||
                               trail == 0x4B || trail == 0x5B || trail == 0x75 || trail == 0x76;
      std::uint8_t want = CLS_HIRAGANA;
      if (trail == 0x40 && (f & HALF_SPACE)) {
        want = CLS_DOUBLE;
      } else if (!kana_symbol && trail <= 0x97 && (f & HALF_SYMBOLS)) {
        want = CLS_DOUBLE;
      }
      EXPECT_EQ(whole(ch(0x81) + ch(trail), f, CLS_HIRAGANA).prev, want)
          << "flags " << f << " trail " << trail;
    }
  }
}

TEST_P(Frame, ClassOfOtherLeadsDoesNotDependOnFlags) {
  for (unsigned low = 0; low < 0x100; ++low) {
    const WidthFlags f = static_cast<WidthFlags>(low);
    EXPECT_EQ(whole(sjis("あ"), f, CLS_SINGLE).prev, CLS_HIRAGANA);
    EXPECT_EQ(whole(sjis("１"), f, CLS_SINGLE).prev, CLS_DOUBLE);
    EXPECT_EQ(whole(sjis("ａ"), f, CLS_SINGLE).prev, CLS_DOUBLE);
    EXPECT_EQ(whole(sjis("ヶ"), f, CLS_SINGLE).prev, CLS_KATAKANA);
    EXPECT_EQ(whole(sjis("Α"), f, CLS_SINGLE).prev, CLS_KATAKANA);
    EXPECT_EQ(whole(sjis("漢"), f, CLS_HIRAGANA).prev, CLS_DOUBLE);
    EXPECT_EQ(whole(sjis("※"), f, CLS_HIRAGANA).prev, CLS_HIRAGANA);
  }
}

TEST_P(Frame, TerminatedFormEdgeCases) {
  struct Case {
    std::string in;
    WidthFlags flags;
    std::string out;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"", 0, "", true},
      {"Plain ASCII, copied byte for byte.\r\n", 0, "Plain ASCII, copied byte for byte.\r\n", true},
      {bytes({0x88, 0x41}), 0xFFFF, bytes({0x88, 0x41}), true},
      {bytes({0x88, 0x88, 0x0A}), 0xFFFF, bytes({0x88, 0x88, 0x0A}), true},
      {bytes({0x82, 0x0A}), 0, "\n", false},
      {bytes({0x82, 0x09}), 0, "\t", false},
      {bytes({0x82, 0x31}), FULL_DIGITS, bytes({0x82, 0x50}), false},
      {bytes({0x82, 0x7F}), 0, bytes({0x7F}), false},
      {bytes({0x82, 0xFD}), 0, bytes({0xFD}), false},
      {bytes({0x82}), 0, "", true},
      {"ab" + bytes({0x82}), static_cast<WidthFlags>(0xFFFF & ~FULL_ALPHA), "ab", true},
      // The orphan's neighbour goes through the rules like any character.
      {bytes({0x82, 0xB6}), FULL_KATAKANA, bytes({0x82, 0xB6}), true},
      {bytes({0x82, 0x20, 0xB6}), FULL_KATAKANA | FULL_SPACE, sjis("　カ"), false},
      {bytes({0xB6, 0xDE}), FULL_KATAKANA, sjis("ガ"), true},
      {bytes({0xB6}), FULL_KATAKANA, sjis("カ"), true},
  };
  for (const Case& c : cases) {
    const Terminated t = terminated(c.in, c.flags);
    EXPECT_EQ(hex(t.out), hex(c.out)) << hex(c.in);
    EXPECT_EQ(t.ok, c.ok) << hex(c.in);
  }
}

TEST_P(Frame, EveryLineStartsWithoutContext) {
  // ｰ converts with -ek only after a half-width letter of the same line.
  EXPECT_EQ(terminated(sjis("ｶ"), FULL_KATAKANA).out, sjis("カ"));
  EXPECT_EQ(terminated(sjis("ｰ"), FULL_KATAKANA).out, sjis("ｰ"));
  EXPECT_EQ(terminated(sjis("ｶｰ"), FULL_KATAKANA).out, sjis("カー"));
}

TEST_P(Frame, NulInsideALineIsAControlByte) {
  using S = std::string;
  const S nul(1, '\0');
  // Copied, and it sets the single-byte context.
  Converted c = whole(S("a") + nul + "b\n", 0);
  EXPECT_EQ(c.out, S("a") + nul + "b\n");
  EXPECT_FALSE(c.malformed);
  EXPECT_EQ(whole(sjis("ｶ") + nul, FULL_KATAKANA, CLS_KATAKANA).prev, CLS_SINGLE);
  // A letter before it takes no mark, and the mark after it has lost the letter.
  EXPECT_EQ(hex(whole(sjis("ｶ") + nul + sjis("ﾞｰ"), FULL_KATAKANA).out),
            hex(sjis("カ") + nul + sjis("ﾞｰ")));
  // A lead byte before it is an orphan: dropped, malformed, the 0x00 kept.
  c = whole(bytes({0x82, 0x00, 0x41, 0x0A}), 0);
  EXPECT_EQ(hex(c.out), hex(bytes({0x00, 0x41, 0x0A})));
  EXPECT_TRUE(c.malformed);
}

TEST_P(Frame, OutputNeverExceedsTwiceTheInput) {
  // Every byte that grows, under every flag that makes it grow.
  std::string in;
  for (int b = 0x20; b <= 0x7E; ++b) in += ch(b);
  for (int b = 0xA1; b <= 0xDF; ++b) in += ch(b);
  const Converted c = whole(in, 0xFF00);
  EXPECT_EQ(c.out.size(), 2 * in.size()) << "every one of them doubles";
}

// Lines whose conversion depends on bytes on both sides of a cut.
const std::vector<std::string>& tricky_lines() {
  static const std::vector<std::string> lines = {
      sjis("ｶﾞｷﾞｸﾞﾊﾟﾋﾟｳﾞｱﾞｰ･ﾞﾟ｡ｶ ｰ\n"),
      sjis("漢字アー！ー、あー（ー・゛゜ガパヴ\n"),
      sjis("AＡ1１ ｶﾞガ ＼￥\\~　　※\n"),
      bytes({0x82, 0x0A, 0x88, 0x41, 0x82, 0x09, 0x82, 0x31, 0x82, 0x7F, 0xB6, 0x82, 0xDE, 0x0A}),
      bytes({0xB6, 0x00, 0xDE, 0x82, 0x00, 0xCA, 0xDF, 0xB3, 0xDE, 0xB3, 0xDF, 0x82}),
      sjis("a long run of ASCII bytes, more than eight, then ｶﾞ and ガ and more ASCII.\n"),
  };
  return lines;
}

const std::vector<WidthFlags>& flag_sets() {
  static const std::vector<WidthFlags> sets = {
      0,
      FULL_DEFAULT,
      HALF_DEFAULT,
      FULL_DEFAULT | HALF_DEFAULT,
      FULL_KATAKANA,
      FULL_HIRAGANA,
      FULL_KATAKANA | MARKS_SEPARATE,
      FULL_HIRAGANA | MARKS_SEPARATE | FULL_KANA_SYMBOLS,
      FULL_KANA_SYMBOLS,
      HALF_KATAKANA | HALF_HIRAGANA,
      HALF_HIRAGANA | HALF_SYMBOLS,
      HALF_KANA_SYMBOLS,
      0xFFFF,
      0xFF7F,
  };
  return sets;
}

class Pieces : public kwz_test::AtEachLevel {};
KWZ_AT_EACH_LEVEL(Pieces);

TEST_P(Pieces, OneCutAnywhereConvertsAsTheWholeLine) {
  for (const std::string& line : tricky_lines()) {
    for (WidthFlags f : flag_sets()) {
      const Converted w = whole(line, f);
      for (std::size_t cut = 0; cut <= line.size(); ++cut) {
        const Converted p = in_pieces(line, f, {cut});
        EXPECT_EQ(hex(p.out), hex(w.out)) << "flags " << f << " cut " << cut << ": " << hex(line);
        EXPECT_EQ(p.malformed, w.malformed) << "flags " << f << " cut " << cut;
        EXPECT_EQ(p.prev, w.prev) << "flags " << f << " cut " << cut;
      }
    }
  }
}

TEST_P(Pieces, HeldBackBytesAreExactlyThoseThatNeedTheNext) {
  std::uint8_t prev = CLS_DOUBLE;
  unsigned char out[8];
  // A final lead byte, and a final letter that a mark could join.
  const unsigned char lead[] = {'a', 0x82};
  PieceResult r = convert_piece(out, lead, 2, 0, &prev, false);
  EXPECT_EQ(r.consumed, 1u);
  EXPECT_EQ(prev, CLS_SINGLE) << "the context is that before the held-back byte";
  const unsigned char ka[] = {0xB6};
  prev = CLS_DOUBLE;
  r = convert_piece(out, ka, 1, FULL_KATAKANA, &prev, false);
  EXPECT_EQ(r.consumed, 0u);
  EXPECT_EQ(r.written, 0u);
  EXPECT_EQ(prev, CLS_DOUBLE);
  // Letters that no mark can join, or that are copied, are converted at once.
  const unsigned char a[] = {0xB1};
  EXPECT_EQ(convert_piece(out, a, 1, FULL_KATAKANA, &prev, false).consumed, 1u);
  EXPECT_EQ(convert_piece(out, ka, 1, FULL_KANA_SYMBOLS, &prev, false).consumed, 1u);
  const unsigned char u[] = {0xB3};
  EXPECT_EQ(convert_piece(out, u, 1, FULL_HIRAGANA, &prev, false).consumed, 1u);
  EXPECT_EQ(convert_piece(out, u, 1, FULL_KATAKANA, &prev, false).consumed, 0u);
  // At the end of the line nothing is held back.
  EXPECT_EQ(convert_piece(out, ka, 1, FULL_KATAKANA, &prev, true).consumed, 1u);
  r = convert_piece(out, lead, 2, 0, &prev, true);
  EXPECT_EQ(r.consumed, 2u);
  EXPECT_EQ(r.written, 1u);
  EXPECT_FALSE(r.malformed);
}

TEST_P(Pieces, ByteByByteMatchesTheBulkPathsOnRandomLines) {
  // Pieces of one byte never reach the bulk copies, so this compares them
  // with the character-by-character walk.
  std::mt19937 rng(20240611);
  const std::string pool =
      sjis("ｶﾞﾊﾟｳｰ･｡ アーあー・、漢") + bytes({0x00, 0x0A, 0x82, 0x83, 0x81, 0x7F});
  std::uniform_int_distribution<int> pick(0, 3);
  std::uniform_int_distribution<std::size_t> from_pool(0, pool.size() - 1);
  std::uniform_int_distribution<int> any_byte(0, 255);
  std::uniform_int_distribution<int> length(0, 40);
  std::uniform_int_distribution<unsigned> any_flags(0, 0xFFFF);
  for (int round = 0; round < 3000; ++round) {
    std::string line;
    const int len = length(rng);
    for (int k = 0; k < len; ++k) {
      const int how = pick(rng);
      line += how == 0 ? ch(any_byte(rng)) : how == 1 ? ch('a' + k % 26) : ch(pool[from_pool(rng)]);
    }
    const WidthFlags f = round % 2 ? flag_sets()[round / 2 % flag_sets().size()]
                                   : static_cast<WidthFlags>(any_flags(rng));
    std::vector<std::size_t> cuts;
    for (std::size_t k = 1; k < line.size(); ++k) cuts.push_back(k);
    const Converted w = whole(line, f);
    const Converted p = in_pieces(line, f, cuts);
    ASSERT_EQ(hex(p.out), hex(w.out)) << "flags " << f << ": " << hex(line);
    ASSERT_EQ(p.malformed, w.malformed) << hex(line);
    ASSERT_EQ(p.prev, w.prev) << hex(line);
  }
}

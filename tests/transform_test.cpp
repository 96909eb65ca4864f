// Case and kana-kind transforms: through the binary, after the width
// conversion, and called directly for what a line of the filter never holds.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "kwz/convert.h"
#include "kwz_test.h"
#include "levels.h"
#include "sjis_bytes.h"

using namespace kwz_test;

namespace {

struct Case {
  std::vector<std::string> args;
  std::string in;   // UTF-8
  std::string out;  // UTF-8
};

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string what = "kwz";
    for (const std::string& a : c.args) what += " " + a;
    const Result r = run_kwz(c.args, sjis(c.in) + "\n");
    EXPECT_EQ(r.status, 0) << what;
    EXPECT_EQ(hex(r.out), hex(crlf(sjis(c.out) + "\n"))) << what << " <<< " << c.in;
  }
}

std::string transformed(const std::string& s, kwz::TransformFlags flags) {
  const Transformed t = transform_exact(s, flags);
  EXPECT_LE(t.length, s.size());
  return t.bytes.substr(0, t.length);
}

std::string pair(int lead, int trail) {
  return std::string{static_cast<char>(lead), static_cast<char>(trail)};
}

}  // namespace

TEST(Transform, CaseAndKanaKind) {
  check({
      {{"-u"}, "Ab", "AB"},
      {{"-l"}, "Ab", "ab"},
      {{"-u", "-l"}, "Ab", "aB"},
      {{"-ju"}, "ａｚＡＺ", "ＡＺＡＺ"},
      {{"-jl"}, "ａｚＡＺ", "ａｚａｚ"},
      {{"-jul"}, "ａｚＡＺ", "ＡＺａｚ"},
      {{"-u"}, "ａｚ", "ａｚ"},  // each option keeps to its own width
      {{"-ju"}, "az", "az"},
      {{"-jt"}, "ぁあみむゎゐゑをん", "ァアミムヮヰヱヲン"},
      {{"-jr"}, "ァミムヮヰヱヲンヴヵヶ", "ぁみむゎゐゑをんヴヵヶ"},
      {{"-jtr"}, "あア", "アあ"},
      {{"-l"}, "ア", "ア"},  // its trail byte 0x41 is no letter
      {{"-jt"}, "ｱ", "ｱ"},
      {{"-jr"}, "ｱ", "ｱ"},
      {{"-u", "-l", "-jultr"}, "１、漢※Α", "１、漢※Α"},
  });
}

TEST(Transform, AfterTheWidthConversion) {
  check({
      {{"-ja", "-u"}, "ｂ", "B"},
      {{"-ea", "-ju"}, "b", "Ｂ"},
      {{"-eh", "-jt"}, "ｶﾞ", "ガ"},
      {{"-ek", "-jr"}, "ｶﾞ", "が"},
      {{"-jk", "-jt"}, "あ", "ア"},     // -jk leaves hiragana full-width
      {{"-jh", "-jt"}, "あゎ", "ｱヮ"},  // ゎ has no half-width form: still transformed
      {{"-jh", "-jr"}, "アあ", "あｱ"},
      {{"-jk", "-jt"}, "あー", "アー"},  // the ー's context was the hiragana
      {{"-ek", "-jr"}, "ｳﾞ", "ヴ"},      // ヴ has no hiragana
  });
}

// Called directly, at each kernel level.
class TransformCalled : public kwz_test::AtEachLevel {};
KWZ_AT_EACH_LEVEL(TransformCalled);

TEST_P(TransformCalled, KanaKindStepsOverTheHoleBothWays) {
  // Every hiragana to a distinct katakana of 0x8340-0x8393 that is not the
  // hole at 0x837F, in the same order, and back.
  std::set<std::string> seen;
  std::string last;
  for (int t = 0x9F; t <= 0xF1; ++t) {
    const std::string kata = transformed(pair(0x82, t), kwz::HIRA_TO_KATA);
    ASSERT_EQ(kata.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(kata[0]), 0x83) << t;
    const int k = static_cast<unsigned char>(kata[1]);
    EXPECT_TRUE(k >= 0x40 && k <= 0x93 && k != 0x7F) << t;
    EXPECT_GT(kata, last);
    last = kata;
    seen.insert(kata);
    EXPECT_EQ(hex(transformed(kata, kwz::KATA_TO_HIRA)), hex(pair(0x82, t)));
  }
  EXPECT_EQ(seen.size(), 0x93u - 0x40u);  // 0x40-0x93 without 0x7F
  EXPECT_EQ(hex(transformed(sjis("み"), kwz::HIRA_TO_KATA)), hex(sjis("ミ")));
  EXPECT_EQ(hex(transformed(sjis("む"), kwz::HIRA_TO_KATA)), hex(sjis("ム")));
}

TEST_P(TransformCalled, TrailBytesAreNeverLetters) {
  // Under every flag, no trail byte changes as a half-width letter would, and
  // pairs outside the kana and letter ranges stay as they are.
  for (int lead : {0x81, 0x84, 0x88, 0x9F, 0xE0, 0xFC}) {
    for (int t = 0x40; t <= 0xFC; ++t) {
      EXPECT_EQ(hex(transformed(pair(lead, t), 0x3F)), hex(pair(lead, t)));
    }
  }
}

TEST_P(TransformCalled, LineEndsAndNulBytes) {
  // A lead byte without a trail ends the line one byte early.
  unsigned char line[] = {'a', 'b', 0x82, 0x00};
  EXPECT_EQ(kwz::transform_line(line, kwz::UPPER_HALF), line);
  EXPECT_STREQ(reinterpret_cast<char*>(line), "AB");
  EXPECT_EQ(transformed(std::string("ab") + "\x82", kwz::UPPER_HALF), "AB");
  // The length-aware form goes on past a 0x00.
  const std::string nul(1, '\0');
  EXPECT_EQ(hex(transformed("a" + nul + "b" + sjis("あ"), kwz::UPPER_HALF | kwz::HIRA_TO_KATA)),
            hex("A" + nul + "B" + sjis("ア")));
  // Through the binary, a NUL inside a line is kept and the rest transformed.
  const Result r = run_kwz({"-u"}, "a" + nul + "b\n");
  EXPECT_EQ(hex(r.out), hex("A" + nul + "B\r\n"));
}

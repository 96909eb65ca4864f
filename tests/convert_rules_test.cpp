// The width rules through the binary: tables of options, an input line and
// the line kwz writes.  Texts are UTF-8 here and reach kwz as CP932 through
// the C library's iconv, independently of kwz's own tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kwz_test.h"
#include "messages.h"

using namespace kwz_test;

namespace {

struct Case {
  std::vector<std::string> args;
  std::string in;   // UTF-8, one line without its newline
  std::string out;  // UTF-8, what kwz writes for it
};

std::string describe(const Case& c) {
  std::string s = "kwz";
  for (const std::string& a : c.args) s += " " + a;
  return s + " <<< " + c.in;
}

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const Result r = run_kwz(c.args, sjis(c.in) + "\n");
    EXPECT_EQ(r.status, 0) << describe(c);
    EXPECT_EQ(hex(r.out), hex(crlf(sjis(c.out) + "\n"))) << describe(c);
  }
}

const std::string HALF_LETTERS = "ｦｧｨｩｪｫｬｭｮｯｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿﾀﾁﾂﾃﾄﾅﾆﾇﾈﾉﾊﾋﾌﾍﾎﾏﾐﾑﾒﾓﾔﾕﾖﾗﾘﾙﾚﾛﾜﾝ";
const std::string KATAKANA =
    "ヲァィゥェォャュョッアイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユ"
    "ヨラリルレロワン";
const std::string HIRAGANA =
    "をぁぃぅぇぉゃゅょっあいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆ"
    "よらりるれろわん";
const std::string HALF_WITH_MARKS = "ｶﾞｷﾞｸﾞｹﾞｺﾞｻﾞｼﾞｽﾞｾﾞｿﾞﾀﾞﾁﾞﾂﾞﾃﾞﾄﾞﾊﾞﾋﾞﾌﾞﾍﾞﾎﾞﾊﾟﾋﾟﾌﾟﾍﾟﾎﾟｳﾞ";
const std::string KATAKANA_WITH_MARKS = "ガギグゲゴザジズゼゾダヂヅデドバビブベボパピプペポヴ";
const std::string HIRAGANA_WITH_MARKS = "がぎぐげござじずぜぞだぢづでどばびぶべぼぱぴぷぺぽ";
const std::string ASCII_SYMBOLS = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
const std::string FULL_SYMBOLS = "！”＃＄％＆’（）＊＋，－．／：；＜＝＞？＠［￥］＾＿‘｛｜｝￣";

}  // namespace

TEST(HalfToFull, EveryClassAgainstIndependentCodes) {
  check({
      {{"-ek"}, HALF_LETTERS, KATAKANA},
      {{"-eh"}, HALF_LETTERS, HIRAGANA},
      {{"-ek"}, HALF_WITH_MARKS, KATAKANA_WITH_MARKS},
      {{"-eh"}, HALF_WITH_MARKS, HIRAGANA_WITH_MARKS + "う゛"},
      {{"-ep"}, ASCII_SYMBOLS, FULL_SYMBOLS},
      {{"-ed"}, "0123456789", "０１２３４５６７８９"},
      {{"-ea"}, "AZaz Mixed", "ＡＺａｚ Ｍｉｘｅｄ"},
      {{"-es"}, "a b  c", "a　b　　c"},
      {{"-en"}, "｡｢｣､･ﾞﾟｰ", "。「」、・゛゜ー"},
  });
}

TEST(HalfToFull, VoicedAndSemiVoicedMarks) {
  check({
      {{"-ek"}, "ｶﾞ", "ガ"},
      {{"-eh"}, "ｶﾞ", "が"},
      {{"-ekh"}, "ｶﾞ", "ガ"},
      {{"-eko"}, "ｶﾞ", "ガ"},  // -eo keeps only ﾟ and ｳﾞ apart
      {{"-ek"}, "ﾊﾟ", "パ"},
      {{"-eh"}, "ﾎﾟ", "ぽ"},
      {{"-eko"}, "ﾊﾟ", "ハ゜"},
      {{"-ek"}, "ｳﾞ", "ヴ"},
      {{"-eko"}, "ｳﾞ", "ウ゛"},
      {{"-eh"}, "ｳﾞ", "う゛"},
      {{"-ekh"}, "ｳﾞ", "ヴ"},
      {{"-ehk", "-eo"}, "ｳﾞ", "ウ゛"},
      {{"-ek"}, "ｱﾞｶﾟｳﾟ", "ア゛カ゜ウ゜"},  // letters that do not take the mark
      {{"-ek"}, "ｶﾞﾞ", "ガ゛"},
      {{"-ek"}, "ﾊﾟﾟﾞ", "パ゜゛"},
      {{"-ek"}, "ﾞｶ", "ﾞカ"},  // a mark that follows no letter stays half-width
      {{"-en"}, "ﾞ", "゛"},
      {{"-en"}, "ｶﾞﾊﾟ", "ｶ゛ﾊ゜"},  // without -ek the letters are copied, the marks not
      {{"-ek"}, "ｶ ﾞ", "カ ﾞ"},
      {{"-ek"}, "ｶ｡ﾞ", "カ｡゛"},  // ｡ leaves the letter's context in place
      {{"-ek"}, "ﾐﾑﾝｦ", "ミムンヲ"},
      {{"-eh"}, "ﾐﾑﾝｦ", "みむんを"},
  });
  // A letter last in the line, without a newline, meets the end and no mark.
  EXPECT_EQ(hex(run_kwz({"-ek"}, sjis("ｶ")).out), hex(sjis("カ")));
  EXPECT_EQ(hex(run_kwz({"-ek"}, sjis("ｶﾞ")).out), hex(sjis("ガ")));
}

TEST(HalfToFull, DotAndBarByContext) {
  check({
      {{"-ek"}, "ｶｰ", "カー"},
      {{"-eh"}, "ｶｰ･ｷ", "かー・き"},
      {{"-en"}, "ｶｰ･ｷ", "ｶｰ･ｷ"},  // within a word -en has no say
      {{"-en"}, "ｰ･", "ー・"},
      {{"-ek"}, "ｰ･", "ｰ･"},
      {{"-ek"}, "ｶ｡ｰ", "カ｡ー"},
      {{"-ek"}, "ｶｰｰ･ｰ", "カーー・ー"},
      {{"-ek"}, "ｶ ｰ", "カ ｰ"},
      {{"-ekn"}, "ｶ ｰ", "カ ー"},
      {{"-ek"}, "ｶ漢ｰ", "カ漢ｰ"},
      {{"-ek"},
       "ｶ"
       "\x7F"
       "ｰ",
       "カ"
       "\x7F"
       "ｰ"},
  });
}

TEST(HalfToFull, AsciiAndTheBackslashByte) {
  check({
      {{"-ep"}, "\\", "￥"},
      {{"-ep", "-y-"}, "\\", "＼"},
      {{"-y-", "-ep", "-y"}, "\\", "￥"},
      {{"-y-"}, "\\", "\\"},
      {{"-ep"}, " A1", " A1"},
      {{"-ed"}, "a1!", "a１!"},
      {{"-e"}, "ｶﾞ 1", "ガ １"},
      {{"-e"}, "A-1･ｰ｢x｣", "Ａ－１・ー「ｘ」"},
      {{"-eh"}, "abc", "abc"},
  });
  // 0x80 sets the single-byte context.
  EXPECT_EQ(hex(run_kwz({"-ek"}, sjis("ｶ") + bytes({0x80}) + sjis("ｰ")).out),
            hex(sjis("カ") + bytes({0x80}) + sjis("ｰ")));
  // 0x7F and 0x80 stay under every option.
  const Result r = run_kwz({"-epdaknhs"}, bytes({0x7F, 0x80, 0x0A}));
  EXPECT_EQ(hex(r.out), hex(bytes({0x7F, 0x80, 0x0D, 0x0A})));
}

TEST(FullToHalf, EveryClassAgainstIndependentCodes) {
  check({
      {{"-jk"}, KATAKANA, HALF_LETTERS},
      {{"-jh"}, HIRAGANA, HALF_LETTERS},
      {{"-jk"}, KATAKANA_WITH_MARKS, HALF_WITH_MARKS},
      {{"-jh"}, HIRAGANA_WITH_MARKS, HALF_WITH_MARKS.substr(0, HALF_WITH_MARKS.size() - 6)},
      {{"-jp"}, FULL_SYMBOLS, ASCII_SYMBOLS},
      {{"-jd"}, "０１２３４５６７８９", "0123456789"},
      {{"-ja"}, "ＡＺａｚ", "AZaz"},
      {{"-jn"}, "。「」、・゛゜ー", "｡｢｣､･ﾞﾟｰ"},
  });
}

TEST(FullToHalf, SpaceAndTheYenSign) {
  check({
      {{"-js"}, "a　b", "a  b"},
      {{"-jp"}, "a　b", "a b"},
      {{"-jps"}, "a　b", "a  b"},
      {{"-jdakhn"}, "a　b", "a　b"},
      {{"-jp"}, "￥＼", "\\＼"},
      {{"-jp", "-y-"}, "￥＼", "￥\\"},
      {{"-jp", "-y-", "-y"}, "￥＼", "\\＼"},
      {{"-y-"}, "￥＼", "￥＼"},
  });
}

TEST(FullToHalf, SymbolsWithoutAndWithHalfWidthForm) {
  check({
      {{"-jp"}, "”“‘’￣～―", "\"“`'~～―"},
      {{"-jp"}, "、。「」・゛゜ー", "、。「」・゛゜ー"},
      {{"-jn"}, "、。「」・", "､｡｢｣･"},
      {{"-jpdaknhs"}, "※〒´〃", "※〒´〃"},
      {{"-jk"}, "ヵヶヮヰヱ", "ヵヶヮヰヱ"},
      {{"-jh"}, "ゎゐゑ", "ゎゐゑ"},
      {{"-jh"}, "がをん", "ｶﾞｦﾝ"},
      {{"-jk"}, "ガパヴ", "ｶﾞﾊﾟｳﾞ"},
  });
}

TEST(FullToHalf, KanaSymbolsFollowTheKanaBefore) {
  check(
      {
          {{"-jk"}, "アーー", "ｱｰｰ"},
          {{"-jk"}, "カ゛", "ｶﾞ"},
          {{"-jk"}, "ア・イ゜", "ｱ･ｲﾟ"},
          {{"-jk"}, "あー", "あー"},
          {{"-jkn"}, "あー", "あー"},  // the hiragana's own option decides, not -jn
          {{"-jh"}, "あー", "ｱｰ"},
          {{"-jn"}, "アー", "アー"},
          {{"-jn"}, "漢ー", "漢ｰ"},
          {{"-jn"}, "ｶー", "ｶｰ"},
          {{"-jk"}, "ｶー", "ｶー"},  // a half-width letter is no kana context
          {{"-jk"}, "Αー", "Αｰ"},   // the Greek letters of lead 0x83 set the katakana context
          {{"-j"}, "アー", "ｱｰ"},
          {{"-j"}, "あー、", "あー、"},
          {{"-jh"}, "あaー", "ｱaー"},
          {{"-jh"}, "あ、ー", "ｱ、ｰ"},   // 、 keeps the context
          {{"-jh"}, "あ１ー", "ｱ１ー"},  // a full-width digit ends it, converted or not
          {{"-jh"}, "あ（ー", "ｱ（ｰ"},   // a symbol keeps it while -jp is off...
          {{"-jhp"}, "あ（ー", "ｱ(ー"},  // ...and ends it under -jp
          {{"-jhpn"}, "あ（ー", "ｱ(ｰ"},
          {{"-jkp"}, "ア※ー", "ｱ※ｰ"},     // symbols from 0x8198 keep it even under -jp
          {{"-jkp"}, "ア〃ー", "ｱ〃ー"},  // one without half-width form ends it under -jp
          {{"-jkps"}, "ア　ー", "ｱ  ー"},
      });
}

TEST(BothDirections, EachCharacterConvertsOnceByItsOwnWidth) {
  check({
      {{"-ea", "-ja"}, "AＡ", "ＡA"},
      {{"-ek", "-jk"}, "ｶﾞガ", "ガｶﾞ"},
      {{"-ep", "-jp"}, "\\￥＼", "￥\\＼"},
      {{"-ep", "-jp", "-y-"}, "\\￥＼", "＼￥\\"},
      {{"-es", "-js"}, " 　", "　  "},
      {{"-e", "-j"}, "ｱｰア！!", "アーｱ!！"},
      {{"-ek", "-jn"}, "ｶ・", "カ･"},  // ・ sees the half-width letter, not the katakana written
  });
}

TEST(Malformed, OrphanLeadByteIsDroppedAloneAndTheLineReported) {
  const std::string report = crlf(msg::malformed_line("<stdin>", 1));
  Result r = run_kwz({}, bytes({'a', 0x82, 0x0A, 'b', 0x0A}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(hex(r.out), hex(report + crlf("a\nb\n")));
  // The byte after the lead byte goes through the rules.
  r = run_kwz({"-e"}, bytes({0x82, '1', 0xB6, 0xDE, 0x0A}));
  EXPECT_EQ(hex(r.out), hex(report + crlf(sjis("１ガ\n"))));
  r = run_kwz({}, bytes({0x82, 0x7F, 0x82, 0xFD, 0x82, 0x09, 0x0A}));
  EXPECT_EQ(hex(r.out), hex(report + bytes({0x7F, 0xFD, 0x09, 0x0D, 0x0A})));
  // A lead byte at the very end of the input is dropped without a report.
  r = run_kwz({}, bytes({'a', 0x82}));
  EXPECT_EQ(hex(r.out), hex("a"));
}

TEST(LongLines, ACutByTheReadLimitChangesNothing) {
  // Reads deliver at most 5,119 bytes; put every kind of dependent pair
  // across that limit and across the next.
  const std::string pad(5118, 'x');
  std::string dots;  // 3,000 of ・ after a hiragana: the cut falls inside one
  for (int k = 0; k < 3000; ++k) dots += sjis("・");
  struct Long {
    std::vector<std::string> args;
    std::string in, out;
  };
  const std::vector<Long> cases = {
      {{}, pad + sjis("ガ"), pad + sjis("ガ")},
      {{"-ek"}, pad + sjis("ｶﾞ"), pad + sjis("ガ")},
      {{"-ek"}, pad + sjis("ﾊﾟ") + pad + sjis("ｶﾞ"), pad + sjis("パ") + pad + sjis("ガ")},
      {{"-jk"}, pad.substr(1) + sjis("アー"), pad.substr(1) + sjis("ｱｰ")},
      {{"-eh"}, pad + sjis("ｶｰ"), pad + sjis("かー")},
      {{"-jh"}, sjis("あ") + pad + sjis("ー"), sjis("ｱ") + pad + sjis("ー")},
      {{"-jh"}, sjis("あ") + dots + sjis("ー"), sjis("ｱ") + std::string(3000, '\xA5') + sjis("ｰ")},
  };
  for (const Long& c : cases) {
    const Result r = run_kwz(c.args, c.in + "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out + "\r\n") << c.args.size() << " " << c.in.size();
  }
}

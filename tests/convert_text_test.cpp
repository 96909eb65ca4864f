// A short real text, with kanji, kana of both kinds and widths, ASCII and
// full-width letters, through the option sets people use.  Every expected
// line is worked out by hand; the comments say why each part reads as it does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kwz_test.h"

using namespace kwz_test;

namespace {

const std::vector<std::string> TEXT = {
    "東京の天気は晴れ、気温25度。ﾆｭｰｽはｺﾁﾗ!",
    "　「データ」をＵＳＢメモリに保存（容量：１２８ＧＢ）した。すごーい",
    "ﾊﾟｿｺﾝでﾒｰﾙを送る･受けるのはｶﾝﾀﾝです｡ Mail: kwz@example.jp",
};

std::string lines(const std::vector<std::string>& utf8) {
  std::string s;
  for (const std::string& line : utf8) s += sjis(line) + "\n";
  return s;
}

void expect_text(const std::vector<std::string>& args, const std::vector<std::string>& want) {
  TempDir dir;
  write_file(dir / "memo.txt", crlf(lines(TEXT)));
  std::vector<std::string> argv = args;
  argv.push_back(dir / "memo.txt");
  const Result r = run_kwz(argv);
  EXPECT_EQ(r.status, 0);
  const std::string expected = crlf(lines(want));
  EXPECT_EQ(hex(r.out), hex(expected));
  EXPECT_EQ(r.out, expected);
}

}  // namespace

TEST(RealText, BareE) {
  // Half-width kana, digits, letters and symbols become full width; the
  // space stays (-es is not part of -e); ･ and ｡ after a double-byte hiragana
  // convert as kana symbols (-en is part of -e); ｰ inside ﾆｭｰｽ goes with the word.
  expect_text({"-e"}, {
                          "東京の天気は晴れ、気温２５度。ニュースはコチラ！",
                          TEXT[1],
                          "パソコンでメールを送る・受けるのはカンタンです。 Ｍａｉｌ： "
                          "ｋｗｚ＠ｅｘａｍｐｌｅ．ｊｐ",
                      });
}

TEST(RealText, BareJ) {
  // Symbols, digits, letters and katakana become half width: the full-width
  // space becomes one space (-jp, without -js), （ and ： become ( and :, and
  // the ー of データ follows its katakana.  、。「」 need -jn and stay; hiragana
  // need -jh, so すごーい stays whole, its ー following the hiragana.
  expect_text({"-j"}, {
                          TEXT[0],
                          " 「ﾃﾞｰﾀ」をUSBﾒﾓﾘに保存(容量:128GB)した。すごーい",
                          TEXT[2],
                      });
}

TEST(RealText, EAndJTogether) {
  // Each character converts once, by its own width: the half-width text as
  // under -e, the full-width text as under -j.
  expect_text({"-e", "-j"}, {
                                "東京の天気は晴れ、気温２５度。ニュースはコチラ！",
                                " 「ﾃﾞｰﾀ」をUSBﾒﾓﾘに保存(容量:128GB)した。すごーい",
                                "パソコンでメールを送る・受けるのはカンタンです。 Ｍａｉｌ： "
                                "ｋｗｚ＠ｅｘａｍｐｌｅ．ｊｐ",
                            });
}

TEST(RealText, HiraganaThenKatakana) {
  // -eh turns the half-width kana into hiragana, then -jt turns every
  // hiragana, old and new, into katakana.  Digits, ASCII, ･ and ｡ (after a
  // double-byte kana, and -en not given) are untouched.
  expect_text({"-eh", "-jt"},
              {
                  "東京ノ天気ハ晴レ、気温25度。ニュースハコチラ!",
                  "　「データ」ヲＵＳＢメモリニ保存（容量：１２８ＧＢ）シタ。スゴーイ",
                  "パソコンデメールヲ送ル･受ケルノハカンタンデス｡ Mail: kwz@example.jp",
              });
}

TEST(RealText, KatakanaThenHiragana) {
  // -ek makes full-width katakana of the half-width kana, then -jr turns every
  // katakana, old and new, into hiragana; ー is a symbol and stays.
  expect_text({"-ek", "-jr"},
              {
                  "東京の天気は晴れ、気温25度。にゅーすはこちら!",
                  "　「でーた」をＵＳＢめもりに保存（容量：１２８ＧＢ）した。すごーい",
                  "ぱそこんでめーるを送る･受けるのはかんたんです｡ Mail: kwz@example.jp",
              });
}

TEST(RealText, HiraganaToHalfWidthThenToKatakana) {
  // -jh makes half-width katakana of every hiragana (ご as ｺﾞ, the ー after it
  // as ｰ); -jt then finds no full-width hiragana left.  Full-width katakana
  // need -jk and stay, and so does the ー of データ, which follows them.
  expect_text({"-jh", "-jt"}, {
                                  "東京ﾉ天気ﾊ晴ﾚ、気温25度。ﾆｭｰｽﾊｺﾁﾗ!",
                                  "　「データ」ｦＵＳＢメモリﾆ保存（容量：１２８ＧＢ）ｼﾀ。ｽｺﾞｰｲ",
                                  "ﾊﾟｿｺﾝﾃﾞﾒｰﾙｦ送ﾙ･受ｹﾙﾉﾊｶﾝﾀﾝﾃﾞｽ｡ Mail: kwz@example.jp",
                              });
}

TEST(RealText, NoOptionsCopies) { expect_text({}, TEXT); }

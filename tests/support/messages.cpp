/*
 * Joins the expected texts from Japanese literals put through sjis() and from names, paths and
 * characters that the caller passes, which go in byte for byte. An argument must therefore already
 * be in the bytes that kwz is expected to write. The functions share no state. The texts end in
 * one newline, except the prefix that at() makes, which a report is appended to.
 */
#include "messages.h"

#include "kwz_test.h"

namespace kwz_test::msg {

std::string usage() {
  return sjis(
      "usage: kwz [-opts] file...                     // KWZ v1.04\n"
      " -h -? ﾍﾙﾌﾟ\n"
      " -e  半角を全角に変換(-epdakn) -j  全角を半角に変換(-jpdak)\n"
      " -ep 半角記号を全角化(空白除)  -jp 全角記号を半角化(空白含)\n"
      " -ed 半角数字を全角化          -jd 全角数字を半角化\n"
      " -ea 半角ｱﾙﾌｧﾍﾞｯﾄを全角化      -ja 全角ｱﾙﾌｧﾍﾞｯﾄを半角化\n"
      " -eh 半角ｶﾅを全角ひらがな化    -jh 全角ひらがなを半角ｶﾅ化\n"
      " -ek 半角ｶﾅを全角カタカナ化    -jk 全角カタカナを半角ｶﾅ化\n"
      " -en 半角ｶﾅ記号を全角化        -jn 全角カナ記号を半角化\n"
      " -es 半角空白を全角化          -js 全角空白を半角空白2字\n"
      " -eo 半角の全角化で'ﾞ''ﾟ'をたえず1文字とする\n"
      " -jt ひらがなをカタカナ化      -jr カタカナをひらがな化\n"
      " -u  半角ｱﾙﾌｧﾍﾞｯﾄの大文字化    -ju 全角ｱﾙﾌｧﾍﾞｯﾄの大文字化\n"
      " -l  半角ｱﾙﾌｧﾍﾞｯﾄの小文字化    -jl 全角ｱﾙﾌｧﾍﾞｯﾄの小文字化\n"
      " -y  \\ に対応する全角を￥に    -y- \\に対応する全角を＼にする\n"
      " -cy 全角2ﾊﾞｲﾄ目が\\の行を探す  -ck 全角文字の有る行を探す\n"
      " -o  各ﾌｧｲﾙの.bakﾌｧｲﾙを作り元のﾌｧｲﾙ名で出力\n"
      " -o=<path> 出力を<path>にする\n");
}

std::string option_error() { return sjis("ｵﾌﾟｼｮﾝ指定がおかしい\n"); }
std::string output_error() { return sjis("出力でエラーが発生した\n"); }
std::string input_error() { return sjis("入力でエラーが発生した\n"); }

std::string cannot_open(const std::string& path) {
  return "\n " + path + sjis(" を open できません\n");
}

// Unlike the messages about a single operand, this one starts straight with `from`, with no
// newline and space ahead of it.
std::string cannot_rename(const std::string& from, const std::string& to) {
  return from + sjis(" を ") + to + sjis(" に rename できません\n");
}

std::string output_is_input(const std::string& path) {
  return "\n " + path + sjis(" は入力と同じファイルなので出力先にできません\n");
}

std::string own_work_or_backup(const std::string& operand) {
  return "\n " + operand +
         sjis(" は作業ファイルかバックアップと同じ名前なので書き換えできません\n");
}

std::string not_a_regular_file(const std::string& operand) {
  return "\n " + operand + sjis(" は通常のファイルではないので書き換えできません\n");
}

std::string clash(const std::string& operand) {
  return "\n " + operand +
         sjis(" は前のファイルと同じファイルか名前が重なるので書き換えできません\n");
}

std::string work_in_use(const std::string& operand) {
  return "\n " + operand + sjis(" は作業ファイルを他の kwz が使っているので書き換えできません\n");
}

std::string changed_since_read(const std::string& operand) {
  return "\n " + operand + sjis(" は読んだ後に別のファイルに変わったので書き換えできません\n");
}

// The name follows the newline with no space: "a.txt" and 2 give a newline, then "a.txt 2 : " and
// the converted text.
std::string malformed_line(const std::string& name, long line) {
  return "\n" + name + " " + std::to_string(line) + sjis(" : 不正な文字がある\n");
}

std::string at(const std::string& name, long line) {
  return name + " " + std::to_string(line) + " : ";
}

// `character` is a pair already in Shift JIS, such as 0x95 0x5C for 表. The '\\' in the literal is
// a single backslash.
std::string second_byte_5c(const std::string& character) {
  return character + sjis(" の２バイト目は '\\'.\n");
}

std::string zero_second_byte() { return sjis("警告>不正全角がある(2ﾊﾞｲﾄ目が 0)\n"); }
std::string bad_second_byte() { return sjis("警告>不正全角がある\n"); }

std::string no_newline() {
  return sjis("警告>この行に改行がない(1行が長すぎたか,NUL文字が交じってたか,ﾌｧｲﾙの終わりか)\n");
}

}  // namespace kwz_test::msg

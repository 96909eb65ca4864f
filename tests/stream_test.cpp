// DOS text streams, seen through the binary with no conversion option: what
// goes in must come out, with the line ends rewritten and nothing else changed.
#include <gtest/gtest.h>

#include "kwz_test.h"

using namespace kwz_test;

TEST(TextStream, LineEnds) {
  struct Case {
    const char* what;
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"empty input", "", ""},
      {"LF becomes CR LF", "ab\ncd\n", "ab\r\ncd\r\n"},
      {"CR LF stays", "AB\r\nCD\r\n", "AB\r\nCD\r\n"},
      {"a lone CR is dropped", "a\rb\r\r\n", "ab\r\n"},
      {"last line without newline", "ab\ncd", "ab\r\ncd"},
      {"0x1A ends the input",
       "ab\ncd\x1A"
       "ef\ngh\n",
       "ab\r\ncd"},
      {"0x1A first",
       "\x1A"
       "abc\n",
       ""},
      {"Shift JIS passes unchanged", sjis("表示\r\nソース\n"), sjis("表示\r\nソース\r\n")},
  };
  for (const Case& c : cases) {
    const Result r = run_kwz({}, c.in);
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(hex(r.out), hex(c.out)) << c.what;
  }
}

TEST(TextStream, SameBytesFromAFileAndFromStandardInput) {
  TempDir d;
  const std::string text = sjis("一行目\r\n二行目 ﾃｽﾄ\r\n") + "x\ry\x1Az\n";
  write_file(d / "f", text);
  const Result from_file = run_kwz({d / "f"});
  const Result from_stdin = run_kwz({}, text);
  EXPECT_EQ(from_file.out, sjis("一行目\r\n二行目 ﾃｽﾄ\r\n") + "xy");
  EXPECT_EQ(from_stdin.out, from_file.out);
}

TEST(TextStream, LargeInputAcrossManyBlocks) {
  // Lines of every length from 0 to 9,000 bytes, CR LF and LF mixed, well past
  // the size of one read.
  std::string in, out;
  for (int len = 0; len < 9000; len += 37) {
    std::string line;
    for (int i = 0; i < len; ++i) line += static_cast<char>('a' + (i * 7 + len) % 26);
    in += line + (len % 2 ? "\r\n" : "\n");
    out += line + "\r\n";
  }
  const Result r = run_kwz({}, in);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.size(), out.size());
  EXPECT_TRUE(r.out == out);
}

TEST(TextStream, ALoneCarriageReturnOrLineFeedAnywhereInARead) {
  // Input in CR LF form is passed through as read; one CR without its LF, or
  // one LF without its CR, at any offset of a read, must be found, and the
  // read translated.
  std::string lines;
  while (lines.size() < 200) lines += "abcdefghijklm\r\n";
  for (const char stray : {'\r', '\n'})
    for (std::size_t at = 0; at <= lines.size(); ++at) {
      const std::string in = lines.substr(0, at) + stray + lines.substr(at);
      std::string want;
      for (char c : in) {
        if (c == '\r') continue;
        if (c == '\n') want += '\r';
        want += c;
      }
      const Result r = run_kwz({}, in);
      ASSERT_EQ(hex(r.out), hex(want)) << (stray == '\r' ? "CR" : "LF") << " at " << at;
    }
}

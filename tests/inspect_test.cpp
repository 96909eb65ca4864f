// -cy and -ck through the binary: the reports each line gets, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>

#include "kwz_test.h"
#include "messages.h"

using namespace kwz_test;

namespace {

// The report texts, for the input a.txt (before 0x0A becomes 0x0D 0x0A).
std::string at(int line, const std::string& name = "a.txt") { return msg::at(name, line); }
// `ch` holds the two bytes of the character as they stand in the input, such as 0x95 0x5C, because
// the report quotes it.
std::string backslash(int line, const std::string& ch) {
  return at(line) + msg::second_byte_5c(ch);
}
// Expected for a lead byte followed by 0x00, and also for one that is the last byte of the input:
// 0x41 0x81 gives this report and then no_newline.
std::string zero_second(int line) { return at(line) + msg::zero_second_byte(); }
// Expected when the second byte is there but out of range, as in 0x81 0x20. A newline counts as
// such a byte, so 0x81 0x0A gives this report and not zero_second.
std::string malformed(int line) { return at(line) + msg::bad_second_byte(); }
// Expected wherever a piece ends before a newline is seen: at the end of the input, at a 0x00, or
// where a long line is cut.
std::string no_newline(int line) { return at(line) + msg::no_newline(); }

const std::string HYO = bytes({0x95, 0x5C});  // 表: second byte 0x5C
// One read takes at most 5,119 bytes. After 5,118 letters there is room for one byte more, so a
// two-byte character placed there straddles the limit.
const std::string A5118(5118, 'a');
const std::string A5119(5119, 'a');

struct Case {
  const char* what;
  std::string input;
  std::string expected;  // before the line-end translation
};

// Runs kwz with `option` on a.txt holding `input`.
Result inspect(const char* option, const std::string& input) {
  // kwz runs inside this directory and gets the bare name, so the reports start with the same
  // "a.txt" that at() puts into the expected text.
  TempDir d;
  write_file(d / "a.txt", input);
  return run_kwz({option, "a.txt"}, "", {d.path, "", ""});
}

void check_cases(const char* option, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const Result r = inspect(option, c.input);
    // Findings are no failure: the status stays 0 even for malformed input.
    EXPECT_EQ(r.status, 0) << c.what;
    // Compared as hex, so a difference in unprintable or Shift-JIS bytes, or 0x0A against 0x0D
    // 0x0A, can be read in the failure message.
    EXPECT_EQ(hex(r.out), hex(crlf(c.expected))) << option << ": " << c.what;
  }
}

// The scan goes by pairs, so 0x5C counts only as the second byte of a lead byte. In 0x82 0xA0 0x5C
// the pair is 0x82 0xA0 and the backslash stands alone. In 0x81 0x00 0x95 0x5C the lead byte uses
// up the 0x00, which then no longer ends the scan, and the next pair is still reported.
TEST(BackslashLines, ReportsEachLine) {
  check_cases(
      "-cy",
      {
          {"表示", sjis("表示\n"), backslash(1, HYO)},
          {"ソース", sjis("ソース\n"), backslash(1, sjis("ソ"))},
          {"表と能: two reports, same line", sjis("表と能\n"),
           backslash(1, HYO) + backslash(1, sjis("能"))},
          {"line numbers count from 1", sjis("x\n表\n"), backslash(2, HYO)},
          {"after a half-width katakana", bytes({0xB1, 0x95, 0x5C, 0x0A}), backslash(1, HYO)},
          {"lead bytes at the ends of the ranges",
           bytes({0x9F, 0x5C, 0x0A, 0xE0, 0x5C, 0x0A, 0xFC, 0x5C, 0x0A}),
           backslash(1, bytes({0x9F, 0x5C})) + backslash(2, bytes({0xE0, 0x5C})) +
               backslash(3, bytes({0xFC, 0x5C}))},
          {"single bytes before 0x5C, ASCII backslashes, あ then backslash",
           bytes({0x80, 0x5C, 0x0A, 0xA0, 0x5C, 0x0A, 0xDF, 0x5C, 0x0A, 0xFD, 0x5C, 0x0A}) +
               "C:\\dir\n" + bytes({0x82, 0xA0, 0x5C, 0x0A}),
           ""},
          {"invalid second bytes",
           bytes({0x81, 0x20, 0x0A, 0x81, 0x3F, 0x0A, 0x81, 0x7F, 0x0A, 0x81, 0xFD, 0x0A}),
           malformed(1) + malformed(2) + malformed(3) + malformed(4)},
          {"valid second bytes at the edges",
           bytes({0x81, 0x40, 0x0A, 0x81, 0x80, 0x0A, 0x81, 0xFC, 0x0A}), ""},
          {"a lead byte takes the newline", bytes({0x41, 0x81, 0x0A}),
           malformed(1) + no_newline(1)},
          {"a lead byte at the end of the input", bytes({0x41, 0x81}),
           zero_second(1) + no_newline(1)},
          {"0x00 ends the scan", bytes({0x41, 0x00, 0x95, 0x5C, 0x0A}), no_newline(1)},
          {"a lead byte steps past 0x00 and the scan goes on",
           bytes({0x81, 0x00, 0x95, 0x5C, 0x0A}), zero_second(1) + backslash(1, HYO)},
          {"last line without a newline", "abc", no_newline(1)},
          {"CR LF line ends", sjis("表\r\nx\r\n"), backslash(1, HYO)},
          {"empty input", "", ""},
          {"5,119 bytes before the newline: the newline is the next line", A5119 + "\n",
           no_newline(1)},
          {"the rest of a long line is the next line", A5119 + sjis("表\n"),
           no_newline(1) + backslash(2, HYO)},
      });
}

// A lead byte alone selects the line, whether or not a valid second byte follows. The text written
// stops at a 0x00 and gets no newline of its own: 0x93 0xFA 0x00 0x41 0x0A yields just 0x93 0xFA
// after the name and line number.
TEST(DoubleByteLines, WritesLinesWithALeadByte) {
  check_cases(
      "-ck",
      {
          {"only the line with 漢", sjis("x\n漢\n"), at(2) + sjis("漢\n")},
          {"ASCII, half-width kana, 0x80, 0xA0, 0xFD-0xFF",
           "abc\n" + bytes({0xB1, 0x0A, 0x80, 0x0A, 0xA0, 0x0A, 0xFD, 0xFE, 0xFF, 0x0A}), ""},
          {"a lead byte without a valid second byte", bytes({0x81, 0x0A}),
           at(1) + bytes({0x81, 0x0A})},
          {"a line is written once", sjis("日本語\n"), at(1) + sjis("日本語\n")},
          {"no newline: none is added", sjis("日本"), at(1) + sjis("日本")},
          {"0x00 ends the scan", bytes({0x41, 0x00, 0x93, 0xFA, 0x0A}), ""},
          {"0x00 ends the text written", bytes({0x93, 0xFA, 0x00, 0x41, 0x0A}), at(1) + sjis("日")},
          {"the character after 5,119 bytes is on the next line", A5119 + sjis("漢\n"),
           at(2) + sjis("漢\n")},
          {"empty input", "", ""},
      });
}

// A read of 5,119 bytes that would end on the lead byte of a character ends
// before it, and the character starts the next piece; with LF and CR LF line
// ends alike.
TEST(Inspection, TheReadLimitSplitsNoCharacter) {
  // Together with one two-byte character this makes exactly 5,119 bytes, so the cut falls between
  // characters and nothing has to be held back.
  const std::string A5117(5117, 'a');
  const std::string AA = bytes({0x88, 0x9F});  // 亜: both bytes in the lead-byte ranges
  std::string aa2559, aa2560, a6000;
  // 2,559 pairs are 5,118 bytes, and one pair more makes 5,120. Since both bytes of 亜 can lead,
  // the last byte of a read does not tell which half it is; that depends on where the run of such
  // bytes began. Alone, the run has a lead byte at position 5,119; after one letter it has a
  // second byte there.
  for (int i = 0; i < 2559; ++i) aa2559 += AA;
  aa2560 = aa2559 + AA;
  // 12,000 bytes: two pieces of 5,118 bytes and a rest of 1,764.
  for (int i = 0; i < 6000; ++i) a6000 += sjis("あ");
  struct LongLine {
    const char* what;
    std::string line;  // without its line end
    std::string cy, ck;
  };
  const LongLine cases[] = {
      {"a character at the cut", A5118 + sjis("あ"), no_newline(1), at(2) + sjis("あ\n")},
      {"the 表 after ＝ at the cut", A5118 + sjis("＝表"), no_newline(1) + backslash(2, HYO),
       at(2) + sjis("＝表\n")},
      {"lead bytes alone up to the cut: the last starts a character", aa2560 + "\\", no_newline(1),
       at(1) + aa2559 + at(2) + AA + "\\\n"},
      {"lead bytes after a letter: the last is a second byte", "a" + aa2559 + "\\", no_newline(1),
       at(1) + "a" + aa2559},
      {"a second byte in the lead-byte range at the cut", A5117 + AA + HYO,
       no_newline(1) + backslash(2, HYO), at(1) + A5117 + AA + at(2) + HYO + "\n"},
      {"a line of あ: every piece is cut", a6000, no_newline(1) + no_newline(2),
       at(1) + a6000.substr(0, 5118) + at(2) + a6000.substr(5118, 5118) + at(3) +
           a6000.substr(2 * 5118) + "\n"},
  };
  for (const LongLine& c : cases)
    for (const char* eol : {"\n", "\r\n"}) {
      const std::string what = std::string(c.what) + (eol[0] == '\r' ? ", CR LF" : ", LF");
      // `cy` and `ck` hold plain LF for both line ends: the CR of the input must not show up, or
      // the output would hold 0x0D 0x0D 0x0A.
      Result r = inspect("-cy", c.line + eol);
      EXPECT_EQ(r.status, 0) << what;
      EXPECT_EQ(hex(r.out), hex(crlf(c.cy))) << "-cy: " << what;
      r = inspect("-ck", c.line + eol);
      EXPECT_EQ(r.status, 0) << what;
      EXPECT_EQ(hex(r.out), hex(crlf(c.ck))) << "-ck: " << what;
    }
}

TEST(Inspection, NamesLineNumbersAndChoiceOfReport) {
  TempDir d;
  write_file(d / "a.txt", sjis("日本"));
  write_file(d / "b.txt", sjis("x\n表\n"));
  // Line numbers restart with each input; a line without a newline runs into
  // the next report.
  Result r = run_kwz({"-ck", "a.txt", "b.txt"}, "", {d.path, "", ""});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(hex(r.out), hex(crlf(at(1) + sjis("日本") + at(2, "b.txt") + sjis("表\n"))));

  r = run_kwz({"-cy"}, sjis("表\n"));
  EXPECT_EQ(hex(r.out), hex(crlf(at(1, "<stdin>") + msg::second_byte_5c(HYO))));

  // -cy wins over -ck, in either order.
  for (const char* first : {"-cy", "-ck"}) {
    // The third character of the option tells the two apart, and the other one is passed second.
    r = run_kwz({first, first[2] == 'y' ? "-ck" : "-cy", "b.txt"}, "", {d.path, "", ""});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(hex(r.out), hex(crlf(at(2, "b.txt") + msg::second_byte_5c(HYO)))) << first;
  }
}

TEST(Inspection, WritesNothingIntoTheOutputFile) {
  TempDir d;
  write_file(d / "a.txt", sjis("表\n"));
  for (const char* option : {"-cy", "-ck"}) {
    const Result r = run_kwz({option, "-o=out.txt", "a.txt"}, "", {d.path, "", ""});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out, "") << option << ": the report goes to standard output";
    // The output file is created even though nothing is written into it.
    ASSERT_TRUE(exists(d / "out.txt")) << option;
    EXPECT_EQ(read_file(d / "out.txt"), "") << option;
    // Without this, the file left by -cy would satisfy the existence check for -ck.
    std::filesystem::remove(d / "out.txt");
  }
}

// A directory reads as an input error on this system.
TEST(Inspection, InputErrorEndsOnlyTheBackslashReport) {
  TempDir d;
  write_file(d / "a.txt", sjis("表\n"));
  write_file(d / "b.txt", sjis("能\n"));
  ASSERT_TRUE(std::filesystem::create_directory(d / "dir"));

  Result r = run_kwz({"-cy", "a.txt", "dir", "b.txt"}, "", {d.path, "", ""});
  EXPECT_EQ(r.status, 1);
  // 能 in b.txt also ends in 0x5C, so going on past the directory would add a report here.
  EXPECT_EQ(hex(r.out), hex(crlf(backslash(1, HYO) + msg::input_error())))
      << "the reports so far stand; b.txt is not inspected";

  r = run_kwz({"-ck", "a.txt", "dir", "b.txt"}, "", {d.path, "", ""});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(hex(r.out), hex(crlf(at(1) + sjis("表\n") + at(1, "b.txt") + sjis("能\n"))))
      << "no message, and the run goes on";
}

TEST(Inspection, ReportsThatCannotBeWrittenAreAnOutputError) {
  TempDir d;
  write_file(d / "small.txt", sjis("表\n"));
  std::string big;
  // Each line is 5 bytes and gets a report under either option, so output starts failing long
  // before the 100,000 bytes are read.
  for (int i = 0; i < 20000; ++i) big += sjis("表示\n");  // far more report than one buffer
  write_file(d / "big.txt", big);
  for (const char* option : {"-cy", "-ck"}) {
    // Caught at the last flush of standard output.
    Result r = run_kwz({option, "small.txt"}, "", {d.path, "", "/dev/full"});
    EXPECT_EQ(r.status, 1) << option;
    // Caught where it happens: the run stops there and never reaches the
    // missing file (which would give status 2).
    r = run_kwz({option, "big.txt", "missing.txt"}, "", {d.path, "", "/dev/full"});
    // Status 1 and not 2 shows that the failed write ended the run before missing.txt was opened.
    EXPECT_EQ(r.status, 1) << option;
  }
}

}  // namespace

// The conversion filter with no conversion option: malformed lines, NUL
// bytes, long lines and the messages that report them.
#include <gtest/gtest.h>

#include "kwz_test.h"
#include "messages.h"

using namespace kwz_test;

TEST(Filter, MalformedLineIsReportedAheadOfItsText) {
  const std::string in = "ok\n" + bytes({'a', 0x82, '1', '\n'}) + "ok\n";
  const Result r = run_kwz({}, in);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(hex(r.out), hex("ok\r\n" + crlf(msg::malformed_line("<stdin>", 2)) + "a1\r\nok\r\n"));
}

TEST(Filter, OrphanLeadByteKeepsTheByteAfterIt) {
  // The newline after a stray lead byte is kept, so no two lines are joined.
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {bytes({0x82, 0x0A, 'x', 0x0A}), "\r\nx\r\n"},
      {bytes({'a', 0x82, 0x7F, 0x0A}), bytes({'a', 0x7F, 0x0D, 0x0A})},
      {bytes({'a', 0x82, 0xFD, 0x0A}), bytes({'a', 0xFD, 0x0D, 0x0A})},
      {bytes({0x82, 0x09, 0x0A}), "\t\r\n"},
      {bytes({0x82, 0x00, 'z', 0x0A}), bytes({0x00, 'z', 0x0D, 0x0A})},
  };
  for (const Case& c : cases) {
    const Result r = run_kwz({}, c.in);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(hex(r.out), hex(crlf(msg::malformed_line("<stdin>", 1)) + c.out)) << hex(c.in);
  }
}

TEST(Filter, NulInsideALineLosesNothing) {
  const std::string in = bytes({'a', 0x00, 'b', 0x0A, 'c', 0x0A});
  const Result r = run_kwz({}, in);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(hex(r.out), hex(bytes({'a', 0x00, 'b', 0x0D, 0x0A, 'c', 0x0D, 0x0A})));
}

TEST(Filter, LeadByteAtTheVeryEndIsDroppedQuietly) {
  const Result r = run_kwz({}, bytes({'a', 0x0A, 'b', 0x82}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(hex(r.out), hex("a\r\nb"));
}

TEST(Filter, LineNumbersRestartForEachOperandAndNameItAsGiven) {
  TempDir d;
  write_file(d / "one", "x\n");
  write_file(d / "two", "a\nb\n" + bytes({0x88, 0x20, '\n'}));
  const Result r = run_kwz({d / "one", d / "two"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(hex(r.out), hex("x\r\na\r\nb\r\n" + crlf(msg::malformed_line(d / "two", 3)) + " \r\n"));
}

TEST(Filter, MessagesGoToStandardOutputWhenTheTextGoesToAFile) {
  TempDir d;
  const Result r = run_kwz({"-o=" + d / "out"}, bytes({0x82, '\n'}));
  EXPECT_EQ(r.out, crlf(msg::malformed_line("<stdin>", 1)));
  EXPECT_EQ(hex(read_file(d / "out")), hex("\r\n"));
}

TEST(Filter, LongLinesConvertAsIfWhole) {
  // A double-byte character astride the 5,119-byte read limit stays whole, and
  // the pieces are numbered as lines: a fault after the cut is on line 2.
  for (std::size_t before : {5117u, 5118u, 5119u, 5120u}) {
    const std::string head(before, 'a');
    const std::string kanji = sjis("漢字");
    const Result r = run_kwz({}, head + kanji + bytes({0x88, '!'}) + "\n");
    EXPECT_EQ(r.status, 0);
    // The message stands where the second piece begins.
    std::string text = r.out;
    const std::string report = crlf(msg::malformed_line("<stdin>", 2));
    const std::size_t at = text.find(report);
    ASSERT_NE(at, std::string::npos) << before;
    EXPECT_GE(at, 5117u) << before;
    text.erase(at, report.size());
    EXPECT_TRUE(text == head + kanji + "!\r\n") << before;
  }
}

TEST(Filter, InputErrorAfterTheOutputSoFar) {
  TempDir d;
  write_file(d / "a", "a\n");
  const Result r = run_kwz({d / "a", d.path, d / "a"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "a\r\n" + crlf(msg::input_error()));
}

// The bulk paths of the conversion filter: input read in large blocks, line
// ends passed through in CR LF form, whole runs of lines converted in one
// call.  Each must give exactly the bytes that reading line by line gives,
// whatever the line ends, the block boundaries and the way the input comes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>

#include "kwz/convert.h"
#include "kwz_test.h"
#include "levels.h"
#include "messages.h"
#include "sjis_bytes.h"

using namespace kwz_test;

namespace {

constexpr std::size_t BLOCK = 128 * 1024;  // the size of one read of a file
constexpr std::size_t LINE_READ = 5119;    // the most bytes of a line one read delivers

// What the text streams make of `in` with no conversion: the input ends at
// 0x1A, every 0x0D is dropped, every 0x0A goes out as 0x0D 0x0A.
std::string dos_text(const std::string& in) {
  std::string out;
  for (char c : in.substr(0, in.find('\x1A'))) {
    if (c == '\r') continue;
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string drop_cr(const std::string& in) {
  std::string out;
  for (char c : in)
    if (c != '\r') out += c;
  return out;
}

// Where two long byte strings first differ, for a readable failure.
std::string first_difference(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
         ", first difference at " + std::to_string(i) + ": " + hex(a.substr(i, 8)) + " / " +
         hex(b.substr(i, 8));
}

// Runs kwz with `args` and `input` on standard input through a pipe fed in
// small, uneven writes, so that reads end anywhere.
Result run_kwz_piped(const std::vector<std::string>& args, const std::string& input) {
  no_signal_on_broken_pipe();  // kwz stops reading at 0x1A
  int pipe_in[2];
  if (!open_pipe(pipe_in)) throw std::runtime_error("no pipe");
  std::thread writer([&] {
    static const std::size_t sizes[] = {1, 7, 4093, 2, 130, 65537, 13, 1000, 3};
    for (std::size_t pos = 0, k = 0; pos < input.size(); ++k) {
      const std::size_t n = std::min(sizes[k % 9], input.size() - pos);
      if (!write_fd(pipe_in[1], input.data() + pos, n)) break;
      pos += n;
    }
    close_fd(pipe_in[1]);
  });
  Launch how;
  how.stdin_fd = pipe_in[0];
  Result r = run_kwz(args, "", how);
  close_fd(pipe_in[0]);
  writer.join();
  return r;
}

// Text lines of random length from the given characters, each followed by
// `eol`, with now and then a line long enough to take several reads.
std::string random_lines(std::mt19937& rng, const std::vector<std::string>& chars,
                         std::size_t total, const std::string& eol) {
  std::string s;
  while (s.size() < total) {
    const std::size_t len = rng() % 50 == 0 ? 4000 + rng() % 9000 : rng() % 120;
    std::string line;
    while (line.size() < len) line += chars[rng() % chars.size()];
    s += line + eol;
  }
  return s;
}

// Inputs that put CR, LF, CR LF and 0x1A at and around the block boundaries,
// with stretches in CR LF form and stretches not.
std::vector<std::pair<std::string, std::string>> stream_cases() {
  std::mt19937 rng(5);
  const std::vector<std::string> ascii = {"a", "b", " ", "x", "1", "#"};
  const std::string crlf_text = random_lines(rng, ascii, 3 * BLOCK, "\r\n");
  const std::string lf_text = random_lines(rng, ascii, 3 * BLOCK, "\n");
  // A filler that puts the byte after it at offset `at` of the file.
  auto upto = [](std::size_t at) {
    std::string s;
    while (s.size() + 40 <= at) s += std::string(38, 'z') + "\r\n";
    return s + std::string(at - s.size(), 'y');
  };
  std::vector<std::pair<std::string, std::string>> c = {
      {"CR LF throughout", crlf_text},
      {"LF throughout", lf_text},
      {"CR LF, then LF, then CR LF", crlf_text + lf_text + crlf_text},
      {"a lone CR amid CR LF",
       crlf_text.substr(0, BLOCK + 77) + "\r" + crlf_text.substr(BLOCK + 77)},
      {"a lone LF amid CR LF",
       crlf_text.substr(0, 2 * BLOCK) + "q\n" + crlf_text.substr(2 * BLOCK)},
      {"CR LF across the block boundary", upto(BLOCK - 1) + "\r\nnext\r\n" + crlf_text},
      {"a lone CR ends the first block", upto(BLOCK - 1) + "\rnext\r\n" + crlf_text},
      {"a LF opens the second block", upto(BLOCK) + "\nnext\r\n" + crlf_text},
      {"CR CR LF across the boundary", upto(BLOCK - 2) + "\r\r\nnext\r\n" + crlf_text},
      {"0x1A after a CR", crlf_text.substr(0, BLOCK + 5) + "\r\x1A"
                                                           "after\r\n"},
      {"0x1A just after the boundary", upto(BLOCK) + "\x1A"
                                                     "after\r\n"},
      {"0x1A after a CR at the boundary", upto(BLOCK - 1) + "\r\x1A"
                                                            "after\r\n"},
      {"a CR ends the input", crlf_text + "last\r"},
      {"no line end at the end", crlf_text + "last"},
  };
  // A line end exactly where a read of 5,119 bytes ends, and one byte either side.
  for (std::size_t len : {LINE_READ - 2, LINE_READ - 1, LINE_READ, LINE_READ + 1}) {
    const std::string line(len, 'w');
    c.push_back({"a line of " + std::to_string(len) + " bytes and CR LF",
                 crlf_text.substr(0, 1000) + "\r\n" + line + "\r\n" + crlf_text});
  }
  return c;
}

}  // namespace

TEST(BulkStream, EveryWayTheInputComesGivesTheTextStreamBytes) {
  TempDir d;
  for (const auto& [what, in] : stream_cases()) {
    const std::string want = dos_text(in);
    write_file(d / "in.txt", in);
    const Result from_file = run_kwz({d / "in.txt"});
    const Result from_stdin = run_kwz({}, in);
    const Result from_pipe = run_kwz_piped({}, in);
    EXPECT_EQ(from_file.status, 0) << what;
    EXPECT_TRUE(from_file.out == want) << what << ": " << first_difference(from_file.out, want);
    EXPECT_TRUE(from_stdin.out == want) << what << ": " << first_difference(from_stdin.out, want);
    EXPECT_TRUE(from_pipe.out == want) << what << ": " << first_difference(from_pipe.out, want);
  }
}

namespace {

// Japanese text, ASCII, half-width kana with marks, and malformed sequences:
// a lead byte before the line end, before a control byte, and 0x00.
const std::vector<std::string>& mixed_chars() {
  static const std::vector<std::string> chars = [] {
    std::vector<std::string> c = {"a", "Z", "5", " ", "!", "\\", "~", "\t", std::string(1, '\0')};
    for (const char* u : {"あ", "が", "カ", "ヴ", "ー", "・", "゛", "「", "」", "、", "。",
                          "表", "ソ", "漢", "字", "Ａ", "ｚ", "３", "　", "！", "￥", "＼",
                          "ｶ",  "ﾞ",  "ﾟ",  "ﾊ",  "ｳ",  "ｰ",  "･",  "｡",  "｢",  "ｧ"})
      c.push_back(sjis(u));
    c.push_back(bytes({0x82}));        // a lead byte: before LF, CR or another byte
    c.push_back(bytes({0x83, 0x7F}));  // an invalid trail byte
    c.push_back(bytes({0x88, 0x88}));  // lead byte as trail byte
    c.push_back(bytes({0x80, 0xA0, 0xFD}));
    return c;
  }();
  return chars;
}

// Options and the flag words they set.
struct Options {
  std::vector<std::string> args;
  kwz::WidthFlags width;
  kwz::TransformFlags transform;
};

const Options OPTION_SETS[] = {
    {{}, 0, 0},
    {{"-e"}, kwz::FULL_DEFAULT, 0},
    {{"-j"}, kwz::HALF_DEFAULT, 0},
    {{"-e", "-j"}, kwz::FULL_DEFAULT | kwz::HALF_DEFAULT, 0},
    {{"-jt"}, 0, kwz::HIRA_TO_KATA},
    {{"-jr", "-u"}, 0, kwz::KATA_TO_HIRA | kwz::UPPER_HALF},
    {{"-ehs", "-eo"}, kwz::FULL_HIRAGANA | kwz::FULL_SPACE | kwz::MARKS_SEPARATE, 0},
    {{"-jhnsk", "-y-"},
     kwz::HALF_HIRAGANA | kwz::HALF_KANA_SYMBOLS | kwz::HALF_SPACE | kwz::HALF_KATAKANA |
         kwz::BACKSLASH_FULL,
     0},
    {{"-jpda", "-ju"}, kwz::HALF_SYMBOLS | kwz::HALF_DIGITS | kwz::HALF_ALPHA, kwz::UPPER_FULL},
    {{"-ekn", "-l"}, kwz::FULL_KATAKANA | kwz::FULL_KANA_SYMBOLS, kwz::LOWER_HALF},
};

// The filter's output for short lines (one read each) as the converter gives
// it line by line: the message for a malformed line, then the line.
std::string line_by_line(const std::string& in_lf, kwz::WidthFlags width,
                         kwz::TransformFlags transform) {
  std::string out;
  static unsigned char buf[2 * LINE_READ + 16];
  long number = 0;
  for (std::size_t pos = 0; pos < in_lf.size();) {
    std::size_t end = in_lf.find('\n', pos);
    end = end == std::string::npos ? in_lf.size() : end + 1;
    std::uint8_t prev = kwz::CLS_SINGLE;
    const auto* p = reinterpret_cast<const unsigned char*>(in_lf.data()) + pos;
    const kwz::PieceResult r = kwz::convert_piece(buf, p, end - pos, width, &prev, true);
    ++number;
    if (r.malformed) out += msg::malformed_line("<stdin>", number);
    const std::size_t len = transform ? kwz::transform_piece(buf, r.written, transform) : r.written;
    out.append(reinterpret_cast<const char*>(buf), len);
    pos = end;
  }
  return crlf(out);
}

}  // namespace

TEST(BulkFilter, WholeBlocksOfShortLinesConvertAsLineByLine) {
  std::mt19937 rng(7);
  std::string in_lf;
  while (in_lf.size() < 3 * BLOCK) {
    std::string line;
    for (std::size_t n = rng() % 90; line.size() < n;)
      line += mixed_chars()[rng() % mixed_chars().size()];
    in_lf += line + "\n";
  }
  const std::string in_crlf = crlf(in_lf);
  for (const Options& o : OPTION_SETS) {
    const std::string what = ::testing::PrintToString(o.args);
    const std::string want = line_by_line(in_lf, o.width, o.transform);
    const Result lf = run_kwz(o.args, in_lf);
    const Result cr_lf = run_kwz(o.args, in_crlf);
    EXPECT_EQ(lf.status, 0) << what;
    EXPECT_TRUE(lf.out == want) << what << " LF: " << first_difference(lf.out, want);
    EXPECT_TRUE(cr_lf.out == want) << what << " CR LF: " << first_difference(cr_lf.out, want);
  }
}

TEST(BulkFilter, LinesAreCountedThroughBlocksWithNothingToReport) {
  // Whole blocks without a malformed line are numbered by counting their line
  // ends: a few malformed lines far apart, between short lines of every
  // length and a run of empty lines long enough to be nothing but line ends
  // for thousands of bytes, must be reported with their numbers.
  std::mt19937 rng(23);
  const std::vector<std::string> clean = {"a", " ", "5", sjis("あ"), sjis("ｶ"), sjis("表")};
  const std::string bad = bytes({0x82}) + "!";
  std::string in_lf;
  while (in_lf.size() < 3 * BLOCK) {
    if (rng() % 4000 == 0) in_lf += std::string(5000 + rng() % 5000, '\n');
    std::string line;
    for (std::size_t n = rng() % 100; line.size() < n;) line += clean[rng() % clean.size()];
    if (rng() % 1500 == 0) line += bad;
    in_lf += line + "\n";
  }
  in_lf += std::string(9000, '\n') + bad + "\n";
  for (const Options& o : {OPTION_SETS[0], OPTION_SETS[2]}) {
    const std::string what = ::testing::PrintToString(o.args);
    const std::string want = line_by_line(in_lf, o.width, o.transform);
    for (const auto& [form, in] :
         {std::make_pair("LF", in_lf), std::make_pair("CR LF", crlf(in_lf))}) {
      const Result r = run_kwz(o.args, in);
      EXPECT_EQ(r.status, 0) << what << " " << form;
      EXPECT_TRUE(r.out == want) << what << " " << form << ": " << first_difference(r.out, want);
    }
  }
}

TEST(BulkFilter, LineEndFormsAndReadBoundariesNeverChangeTheOutput) {
  // Long lines and short, malformed sequences next to line ends and read
  // limits: CR LF, LF and a mixture must give the same bytes and messages,
  // from a file and through a pipe.
  std::mt19937 rng(11);
  const std::string in_crlf = random_lines(rng, mixed_chars(), 3 * BLOCK, "\r\n");
  const std::string in_lf = drop_cr(in_crlf);
  std::string mixed;
  for (std::size_t pos = 0; pos < in_crlf.size(); pos += 50000) {
    const std::string part = in_crlf.substr(pos, 50000);
    mixed += (pos / 50000) % 2 ? drop_cr(part) : part;
  }
  for (const Options& o : OPTION_SETS) {
    const std::vector<std::string>& opts = o.args;
    const std::string what = ::testing::PrintToString(opts);
    const Result want = run_kwz(opts, in_lf);
    EXPECT_EQ(want.status, 0) << what;
    for (const auto& [form, out] : {std::make_pair("CR LF", run_kwz(opts, in_crlf).out),
                                    std::make_pair("mixed", run_kwz(opts, mixed).out),
                                    std::make_pair("piped", run_kwz_piped(opts, in_crlf).out)})
      EXPECT_TRUE(out == want.out)
          << what << " " << form << ": " << first_difference(out, want.out);
  }
}

TEST(BulkFilter, LinesAtTheReadLimitAreNumberedAsTheirPieces) {
  // A line takes one number per read of at most 5,119 bytes, its line end
  // included, whatever form that line end has; the malformed line after it
  // shows the count.
  const std::string bad = bytes({0x82}) + "\n";
  const struct {
    std::size_t len;  // bytes before the line end
    int number;       // of the malformed line after it
  } cases[] = {{LINE_READ - 1, 2}, {LINE_READ, 3}, {LINE_READ + 1, 3}, {2 * LINE_READ, 4}};
  for (const auto& c : cases) {
    const std::string in = std::string(c.len, 'x') + "\n" + bad;
    const std::string want =
        crlf(std::string(c.len, 'x') + "\n" + msg::malformed_line("<stdin>", c.number) + "\n");
    EXPECT_EQ(run_kwz({}, in).out, want) << c.len << " bytes, LF";
    EXPECT_EQ(run_kwz({}, crlf(in)).out, want) << c.len << " bytes, CR LF";
  }
}

class BulkConvert : public kwz_test::AtEachLevel {};
KWZ_AT_EACH_LEVEL(BulkConvert);

TEST_P(BulkConvert, ARunOfLinesConvertsAsItsLines) {
  // The property the filter builds on: a 0x0A ends every character and
  // context, and a 0x0D before it changes nothing but itself.
  std::mt19937 rng(13);
  static unsigned char whole[1 << 16], part[1 << 16];
  for (int round = 0; round < 300; ++round) {
    std::string lf, cr_lf;
    std::vector<std::size_t> ends;
    for (int k = rng() % 12; k >= 0; --k) {
      std::string line;
      for (std::size_t n = rng() % 40; line.size() < n;)
        line += mixed_chars()[rng() % mixed_chars().size()];
      lf += line + "\n";
      cr_lf += line + "\r\n";
      ends.push_back(lf.size());
    }
    const auto width = static_cast<kwz::WidthFlags>(rng());
    const auto transform = static_cast<kwz::TransformFlags>(rng() % 64);
    const auto* in = reinterpret_cast<const unsigned char*>(lf.data());

    // Line by line, then with CR LF line ends.
    std::string want, want_crlf;
    bool want_malformed = false;
    std::size_t start = 0;
    for (std::size_t end : ends) {
      std::uint8_t prev = kwz::CLS_SINGLE;
      const kwz::PieceResult r =
          kwz::convert_piece(part, in + start, end - start, width, &prev, true);
      want_malformed |= r.malformed;
      const std::size_t len =
          transform ? kwz::transform_piece(part, r.written, transform) : r.written;
      want.append(reinterpret_cast<const char*>(part), len);
      start = end;
    }
    want_crlf = crlf(want);

    std::uint8_t prev = kwz::CLS_SINGLE;
    kwz::PieceResult r = kwz::convert_piece(whole, in, lf.size(), width, &prev, true);
    std::string got(reinterpret_cast<const char*>(whole),
                    transform ? kwz::transform_piece(whole, r.written, transform) : r.written);
    EXPECT_EQ(r.consumed, lf.size());
    EXPECT_EQ(r.malformed, want_malformed) << hex(lf);
    EXPECT_EQ(hex(got), hex(want)) << "flags " << width << " " << transform << " on " << hex(lf);

    prev = kwz::CLS_SINGLE;
    r = kwz::convert_piece(whole, reinterpret_cast<const unsigned char*>(cr_lf.data()),
                           cr_lf.size(), width, &prev, true);
    got.assign(reinterpret_cast<const char*>(whole),
               transform ? kwz::transform_piece(whole, r.written, transform) : r.written);
    EXPECT_EQ(r.malformed, want_malformed) << hex(cr_lf);
    EXPECT_EQ(hex(got), hex(want_crlf))
        << "flags " << width << " " << transform << " on " << hex(cr_lf);
  }
}

TEST_P(BulkConvert, WithNoFlagLinesComeOutAsTheWalkCopiesThem) {
  // With no flag the converter may copy whole well-formed lines at once; the
  // bit 0x0080 alone converts nothing either but takes the walk, so the two
  // must agree, on malformed sequences at every position in the line too.
  std::mt19937 rng(17);
  static unsigned char fast[1 << 16], walk[1 << 16];
  std::vector<std::string> chars = mixed_chars();
  for (int lead : {0x81, 0x9F, 0xE0, 0xFC})
    chars.push_back(std::string(1, static_cast<char>(lead)));
  // Runs of lead bytes that end on each side of a 64-byte boundary, before a
  // byte that is a trail byte and one that is not.
  std::vector<std::string> texts;
  for (std::size_t at = 120; at < 136; ++at)
    for (std::size_t run = 1; run <= 4; ++run)
      for (char after : {'A', '!'})
        texts.push_back(std::string(at, 'a') + std::string(run, '\x88') + after + "\n");
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    for (int k = rng() % 6; k >= 0; --k) {
      std::string line;
      for (std::size_t n = rng() % 150; line.size() < n;) line += chars[rng() % chars.size()];
      text += line + (rng() % 2 ? "\r\n" : "\n");
    }
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    std::uint8_t prev_fast = kwz::CLS_SINGLE, prev_walk = kwz::CLS_SINGLE;
    const kwz::PieceResult a = kwz::convert_piece(fast, in, text.size(), 0, &prev_fast, true);
    const kwz::PieceResult b =
        kwz::convert_piece(walk, in, text.size(), kwz::BACKSLASH_FULL, &prev_walk, true);
    ASSERT_EQ(a.malformed, b.malformed) << hex(text);
    ASSERT_EQ(a.consumed, b.consumed) << hex(text);
    ASSERT_EQ(prev_fast, prev_walk) << hex(text);
    ASSERT_EQ(hex(std::string(reinterpret_cast<const char*>(fast), a.written)),
              hex(std::string(reinterpret_cast<const char*>(walk), b.written)));
  }
}

namespace {

// The reports of -cy and -ck on `in` (LF line ends) read piece by piece, as
// a line buffer zeroed before every read sees them; a read cut by the limit
// ends before a lead byte that would be its last and start a character.
std::string reports(const std::string& in, bool backslash) {
  std::string out;
  long number = 0;
  for (std::size_t pos = 0; pos < in.size();) {
    std::size_t len = std::min(LINE_READ, in.size() - pos);
    const std::size_t nl = in.find('\n', pos);
    if (nl != std::string::npos && nl - pos < len) len = nl - pos + 1;
    if (len == LINE_READ && in[pos + len - 1] != '\n') {
      std::size_t c = 0;
      while (c < len - 1) c += is_lead(static_cast<unsigned char>(in[pos + c])) ? 2 : 1;
      if (c == len - 1 && is_lead(static_cast<unsigned char>(in[pos + c]))) --len;
    }
    std::string buf = in.substr(pos, len) + std::string(8, '\0');
    pos += len;
    const std::string at = msg::at("in.txt", ++number);
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(buf[i]); };
    std::size_t i = 0;
    if (!backslash) {
      while (byte(i) != 0x0A && byte(i) != 0 && !is_lead(byte(i))) ++i;
      if (is_lead(byte(i))) out += at + buf.substr(0, buf.find('\0'));
      continue;
    }
    for (; byte(i) != 0x0A && byte(i) != 0 && i < 5120; ++i) {
      if (!is_lead(byte(i))) continue;
      const unsigned char t = byte(++i);
      if (t == 0x5C) out += at + msg::second_byte_5c(buf.substr(i - 1, 2));
      if (t == 0) out += at + msg::zero_second_byte();
      if (t != 0 && (t < 0x40 || t == 0x7F || t > 0xFC)) out += at + msg::bad_second_byte();
    }
    if (byte(i) != 0x0A) out += at + msg::no_newline();
  }
  return crlf(out);
}

}  // namespace

TEST(BulkInspect, ReportsAreTheSameForEveryLineEndFormAndRead) {
  std::mt19937 rng(19);
  std::vector<std::string> chars = mixed_chars();
  for (const char* c : {"表", "ソ", "能"}) chars.push_back(sjis(c));
  for (const char* c : {"\\", "\x81", "\x95"}) chars.push_back(c);
  const std::string in_crlf = random_lines(rng, chars, 3 * BLOCK, "\r\n") + "end" + sjis("表");
  const std::string in_lf = drop_cr(in_crlf);
  TempDir d;
  for (const bool backslash : {true, false}) {
    const char* option = backslash ? "-cy" : "-ck";
    const std::string want = reports(in_lf, backslash);
    for (const auto& [form, text] :
         {std::make_pair("LF", in_lf), std::make_pair("CR LF", in_crlf)}) {
      write_file(d / "in.txt", text);
      const Result r = run_kwz({option, "in.txt"}, "", {d.path, "", ""});
      EXPECT_EQ(r.status, 0) << option << " " << form;
      EXPECT_TRUE(r.out == want) << option << " " << form << ": " << first_difference(r.out, want);
    }
  }
}

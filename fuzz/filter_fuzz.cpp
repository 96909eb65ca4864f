// The conversion filter as the program runs it: filter_stream reading a text
// stream in pieces of at most 5,119 bytes and writing a text stream.
//
// Input: the WidthFlags word (2 bytes), the TransformFlags bits (1), how the
// input arrives (1: a file, or packets of two sizes, 2 + 2), how to shape the input
// (see shape), then the bytes of the input.
//
// Properties:
// - the output is, byte for byte, each line of the input (as the text stream
//   delivers it) converted whole and transformed, with 0x0A written as
//   0x0D 0x0A: a line of any length converts as if it were read at once;
// - a malformed line is reported, and only a malformed line: when no line is
//   cut by the read limit, the reports are exactly the malformed lines with
//   their numbers; otherwise at least one report for each malformed line;
// - the output stream closes without an error.
#include <string>

#include "filters.h"
#include "fuzz_support.h"
#include "kwz/convert.h"
#include "messages.h"

using namespace kwz;
using namespace kwz_fuzz;

namespace {

constexpr std::size_t LINE_READ = 5119;
const char* const NAME = "<fuzz>";

int out_file = -1;  // the output stream's file

std::string convert_line(const std::string& line, WidthFlags w, TransformFlags tf,
                         bool* malformed) {
  std::vector<unsigned char> out(2 * line.size());  // lines are never empty
  std::uint8_t prev = CLS_SINGLE;
  const PieceResult r = convert_piece(
      out.data(), reinterpret_cast<const unsigned char*>(line.data()), line.size(), w, &prev, true);
  std::size_t n = r.written;
  if (tf != 0) n = transform_piece(out.data(), n, tf);
  *malformed = r.malformed;
  return std::string(reinterpret_cast<const char*>(out.data()), n);
}

// " : 不正な文字がある\n" as written, and the whole report of a line.
const std::string MALFORMED =
    text_write_view(std::string(MSG_MALFORMED_LINE.text, MSG_MALFORMED_LINE.size));

std::string report(long line) {
  return text_write_view("\n" + std::string(NAME) + " " + std::to_string(line)) + MALFORMED;
}

std::size_t count(const std::string& s, const std::string& what) {
  std::size_t k = 0;
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++k;
  return k;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  stdout_to_memory();
  out_file = memory_file("kwz-fuzz-out");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  const WidthFlags w = in.u16();
  const auto tf = static_cast<TransformFlags>(in.u8() & 0x3F);
  const bool packets = in.u8() & 1;
  const std::vector<std::size_t> sizes = {1 + std::size_t{in.u16()}, 1 + std::size_t{in.u16()}};
  const std::string raw = shape(in, LINE_READ, 40000);

  // What the filter must write and report.
  const std::string text = text_read_view(raw);
  std::string expected, expected_reports;
  std::size_t malformed_lines = 0, pieces_at_most = 0;
  bool cut = false;
  long number = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t nl = text.find('\n', at);
    const std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
    const std::string line = text.substr(at, end - at);
    bool malformed = false;
    expected += convert_line(line, w, tf, &malformed);
    ++number;
    if (malformed) {
      ++malformed_lines;
      expected_reports += report(number);
    }
    // A piece of a cut line keeps back at most one byte.
    pieces_at_most += (line.size() + LINE_READ - 2) / (LINE_READ - 1);
    if (line.size() > LINE_READ || (line.size() == LINE_READ && line.back() != '\n')) cut = true;
    at = end;
  }
  expected = text_write_view(expected);

  empty_file(out_file);
  TextStream* out = text_fdopen(dup(out_file), 'w');
  FUZZ_CHECK(out != nullptr);
  if (packets) {
    PacketReader reader(raw, sizes);
    TextStream* input = text_fdopen(reader.fd, 'r');
    FUZZ_CHECK(input != nullptr);
    filter_stream(input, out, w, tf, NAME);
    text_close(input);
    reader.finish();
  } else {
    TextStream* input = text_fdopen(memory_reader(raw), 'r');
    FUZZ_CHECK(input != nullptr);
    filter_stream(input, out, w, tf, NAME);
    text_close(input);
  }
  FUZZ_CHECK(text_close(out));
  FUZZ_CHECK(text_flush(text_stdout()));

  const std::string written = file_bytes(out_file);
  FUZZ_CHECK(written == expected);

  const std::string reports = file_bytes(1);
  empty_file(1);
  if (!cut) {
    FUZZ_CHECK(reports == expected_reports);
  } else {
    const std::size_t k = count(reports, MALFORMED);
    FUZZ_CHECK(k >= malformed_lines && k <= pieces_at_most);
    FUZZ_CHECK((k == 0) == (malformed_lines == 0));
  }
  return 0;
}

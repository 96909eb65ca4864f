// The inspection reports (-cy, -ck) over a real text stream.
//
// Input: how the input arrives (1: a file, or packets of two sizes, 2 + 2), how
// to shape the input (see shape), then the bytes of the input.
//
// Property: each report is, byte for byte, what a plain model of the scans
// gives: the input as the text stream delivers it, read in pieces up to and
// including a 0x0A, at most 5,119 bytes each (a piece of 5,119 bytes without
// a 0x0A ends before its last byte when that byte, walking the piece from its
// start with a lead byte taking the byte after it, is a lead byte that starts
// a character), every piece a numbered line, scanned in a buffer that is
// zero behind the piece; -cy reports each lead
// byte followed by 0x5C, 0x00 or a byte that is no valid second byte (a lead
// byte always taking the byte after it), then a line whose scan does not end
// at a 0x0A; -ck writes each piece that holds a lead byte before its first
// 0x0A or 0x00, up to its first 0x00.  Both scan offsets 0 to 5,119 at most.
#include "filters.h"
#include "fuzz_support.h"
#include "messages.h"

using namespace kwz;
using namespace kwz_fuzz;

namespace {

constexpr std::size_t LINE_READ = 5119;
constexpr std::size_t SCAN_LIMIT = 5120;
const char* const NAME = "<fuzz>";

std::string text(const Message& m) { return std::string(m.text, m.size); }

std::string head(long line) { return std::string(NAME) + " " + std::to_string(line); }

// The pieces that the reads deliver.
std::vector<std::string> pieces(const std::string& view) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < view.size();) {
    const std::size_t nl = view.find('\n', at);
    std::size_t end = nl == std::string::npos ? view.size() : nl + 1;
    if (end - at > LINE_READ) end = at + LINE_READ;
    if (end - at == LINE_READ && view[end - 1] != '\n') {
      std::size_t c = at;
      while (c < end - 1) c += is_lead(static_cast<unsigned char>(view[c])) ? 2 : 1;
      if (c == end - 1 && is_lead(static_cast<unsigned char>(view[c]))) --end;
    }
    out.push_back(view.substr(at, end - at));
    at = end;
  }
  return out;
}

std::string model_backslash(const std::vector<std::string>& lines) {
  std::string out;
  long number = 0;
  for (const std::string& piece : lines) {
    ++number;
    std::string buf = piece;
    buf.resize(SCAN_LIMIT + 2, '\0');
    std::size_t i = 0;
    while (i < SCAN_LIMIT && buf[i] != '\n' && buf[i] != '\0') {
      const auto b = static_cast<unsigned char>(buf[i]);
      if (!is_lead(b)) {
        ++i;
        continue;
      }
      const auto second = static_cast<unsigned char>(buf[i + 1]);
      if (second == 0x5C)
        out += head(number) + " : " + buf.substr(i, 2) + text(MSG_BACKSLASH_REPORT);
      else if (second == 0x00)
        out += head(number) + text(MSG_ZERO_SECOND_WARNING);
      else if (second < 0x40 || second > 0xFC || second == 0x7F)
        out += head(number) + text(MSG_MALFORMED_WARNING);
      i += 2;
    }
    if (buf[i] != '\n') out += head(number) + text(MSG_NO_NEWLINE_WARNING);
  }
  return text_write_view(out);
}

std::string model_double_byte(const std::vector<std::string>& lines) {
  std::string out;
  long number = 0;
  for (const std::string& piece : lines) {
    ++number;
    for (std::size_t i = 0; i < SCAN_LIMIT && i < piece.size(); ++i) {
      const auto b = static_cast<unsigned char>(piece[i]);
      if (b == 0x0A || b == 0x00) break;
      if (is_lead(b)) {
        out += head(number) + " : " + piece.substr(0, piece.find('\0'));
        break;
      }
    }
  }
  return text_write_view(out);
}

// Runs a report over `raw` and returns what it wrote to standard output.
std::string run(void (*report)(TextStream*, const char*), const std::string& raw, bool packets,
                const std::vector<std::size_t>& sizes) {
  if (packets) {
    PacketReader reader(raw, sizes);
    TextStream* in = text_fdopen(reader.fd, 'r');
    FUZZ_CHECK(in != nullptr);
    report(in, NAME);
    text_close(in);
    reader.finish();
  } else {
    TextStream* in = text_fdopen(memory_reader(raw), 'r');
    FUZZ_CHECK(in != nullptr);
    report(in, NAME);
    text_close(in);
  }
  FUZZ_CHECK(text_flush(text_stdout()));
  const std::string out = file_bytes(1);
  empty_file(1);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  stdout_to_memory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  const bool packets = in.u8() & 1;
  const std::vector<std::size_t> sizes = {1 + std::size_t{in.u16()}, 1 + std::size_t{in.u16()}};
  const std::string raw = shape(in, LINE_READ, 40000);
  const std::vector<std::string> lines = pieces(text_read_view(raw));

  FUZZ_CHECK(run(report_backslash_lines, raw, packets, sizes) == model_backslash(lines));
  FUZZ_CHECK(run(report_double_byte_lines, raw, packets, sizes) == model_double_byte(lines));
  return 0;
}

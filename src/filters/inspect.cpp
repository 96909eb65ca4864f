// The two inspection reports (-cy, -ck): they read an input line by line and
// report on standard output instead of converting.
#include <cstdint>
#include <cstring>

#include "filters.h"
#include "say.h"

namespace kwz {

namespace {

// A read delivers at most this many bytes of a line; a longer line comes in
// pieces, each counted as a line of its own.
constexpr std::size_t LINE_READ = 5119;

// A scan looks at no position from this offset on.
constexpr std::size_t SCAN_LIMIT = 5120;

// The scans were written for a line buffer whose first 5,122 bytes are zeroed
// before every read: every byte past the line as read is 0x00.  Reading
// through this gives the same bytes without clearing anything.  A scan never
// looks further than SCAN_LIMIT + 1 (a lead byte at SCAN_LIMIT - 1 takes the
// byte after it), well inside those 5,122 bytes.
unsigned char byte_at(const unsigned char* line, std::size_t n, std::size_t i) {
  return i < n ? line[i] : 0x00;
}

bool is_lead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

bool is_trail(unsigned char b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }

// A scan goes on while the byte at `i` is neither 0x0A nor 0x00, below the
// limit.  Bytes past the line read as 0x00, so while it goes on, `i` is
// inside the line.
bool scan_goes_on(const unsigned char* line, std::size_t n, std::size_t i) {
  const unsigned char b = byte_at(line, n, i);
  return b != 0x0A && b != 0x00 && i < SCAN_LIMIT;
}

// Ends the last piece of a report.  A failed write of any earlier piece is
// kept by the stream, so checking here catches it too: a report that cannot
// be written is an output error, never silently lost.
void report_end(const void* text, std::size_t n) {
  if (!text_write(text_stdout(), text, n)) fail_and_exit(MSG_OUTPUT_ERROR, 1);
}
void report_end(const Message& m) { report_end(m.text, m.size); }

// "name line": the start of every report.  The count is 32-bit signed, as
// the reports print it; it wraps instead of overflowing.
void report_start(const char* name, std::uint32_t line) {
  say_line(name, static_cast<std::int32_t>(line));
}

}  // namespace

void report_backslash_lines(TextStream* in, const char* name) {
  std::uint32_t line = 0;
  for (;;) {
    ++line;
    const unsigned char* p;
    const std::size_t n = text_peek_line(in, &p, LINE_READ);
    if (n == 0) break;
    std::size_t i = 0;
    while (scan_goes_on(p, n, i)) {
      const unsigned char b = p[i];
      if (!is_lead(b)) {
        ++i;
        continue;
      }
      // A lead byte always takes the byte after it, whatever it is, so the
      // walk stays in step with the characters of a well-formed line.
      const unsigned char second = byte_at(p, n, i + 1);
      if (second == 0x5C) {
        report_start(name, line);
        say(" : ");
        const unsigned char pair[2] = {b, second};
        text_write(text_stdout(), pair, 2);
        report_end(MSG_BACKSLASH_REPORT);
      } else if (second == 0x00) {
        report_start(name, line);
        report_end(MSG_ZERO_SECOND_WARNING);
      } else if (!is_trail(second)) {
        report_start(name, line);
        report_end(MSG_MALFORMED_WARNING);
      }
      i += 2;
    }
    if (byte_at(p, n, i) != 0x0A) {
      report_start(name, line);
      report_end(MSG_NO_NEWLINE_WARNING);
    }
    text_consume(in, n);
  }
  if (text_input_error(in)) fail_and_exit(MSG_INPUT_ERROR, 1);
}

void report_double_byte_lines(TextStream* in, const char* name) {
  std::uint32_t line = 0;
  for (;;) {
    ++line;
    const unsigned char* p;
    const std::size_t n = text_peek_line(in, &p, LINE_READ);
    if (n == 0) return;  // the end, or an input error: neither is reported
    for (std::size_t i = 0; scan_goes_on(p, n, i); ++i) {
      if (!is_lead(p[i])) continue;
      // The line as read, up to its first 0x00.
      const void* nul = std::memchr(p, 0x00, n);
      const std::size_t len =
          nul ? static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - p) : n;
      report_start(name, line);
      say(" : ");
      report_end(p, len);
      break;
    }
    text_consume(in, n);
  }
}

}  // namespace kwz

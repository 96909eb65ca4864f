#include <cstdint>

#include "filters.h"
#include "lines.h"
#include "say.h"
#include "scanners.h"

namespace kwz {

namespace {

// Room for the worst growth: every input byte can become two output bytes.
constexpr std::size_t OUT_SIZE = 2 * CHUNK;
unsigned char out_buf[OUT_SIZE];
static_assert(OUT_SIZE <= TEXT_RESERVE_MAX, "a converted chunk fits the output stream's buffer");

// The line counter wraps as a 32-bit count rather than overflow.
void add_lines(std::int32_t* line, std::uint32_t n) {
  *line = static_cast<std::int32_t>(static_cast<std::uint32_t>(*line) + n);
}

// Where the input stands and how its line ends are written.  In CR LF form
// (see text_peek_crlf) the 0x0D before each 0x0A goes through the converter
// as the control byte it is: it takes no part in any character, mark or
// context, so the output is the translated line's with the 0x0D before its
// 0x0A, and goes out as it stands.
struct Filter {
  TextStream* in;
  TextStream* out;
  WidthFlags width;
  TransformFlags transform;
  const char* name;
  std::int32_t line;
};

void transform_and_write(const Filter& f, std::size_t len, bool crlf) {
  if (f.transform != 0) len = transform_piece(out_buf, len, f.transform);
  const bool ok = crlf ? text_write_crlf(f.out, out_buf, len) : text_write(f.out, out_buf, len);
  if (!ok) fail_and_exit(MSG_OUTPUT_ERROR, 1);
}

// Converts and writes one piece as a read delivers it, numbered f.line: a
// line, or a piece of a long one, which hands its context and an incomplete
// last character on to the next piece.  Returns the bytes consumed.
std::size_t write_piece(const Filter& f, const unsigned char* piece, std::size_t n,
                        std::uint8_t* prev_class, bool line_ends, bool crlf) {
  const PieceResult r = convert_piece(out_buf, piece, n, f.width, prev_class, line_ends);
  if (r.malformed) {
    say("\n");
    say_line(f.name, f.line);
    say(MSG_MALFORMED_LINE);
  }
  transform_and_write(f, r.written, crlf);
  return r.consumed;
}

// Converts and writes the `n` bytes at `p`, whole lines that a read delivers
// in one piece each, in one call instead of one per line: a 0x0A is a
// control byte that leaves the converter's context as it is at the start of a
// line, and it is never part of a double-byte character or a mark, so a run
// of whole lines converts to the same bytes as its lines one by one.
// In CR LF form the lines are converted straight into the output stream's
// buffer, saving a copy of every byte; one to be reported leaves that room
// uncommitted.
void write_lines(Filter& f, const unsigned char* p, std::size_t n, bool crlf) {
  std::uint8_t prev_class = CLS_SINGLE;
  unsigned char* const dst = crlf ? text_reserve(f.out, 2 * n) : out_buf;
  const PieceResult r = convert_piece(dst, p, n, f.width, &prev_class, true);
  if (!r.malformed) {
    std::size_t len = r.written;
    if (f.transform != 0) len = transform_piece(dst, len, f.transform);
    const bool ok = crlf ? text_commit(f.out, len) : text_write(f.out, out_buf, len);
    if (!ok) fail_and_exit(MSG_OUTPUT_ERROR, 1);
    add_lines(&f.line, scanners().count_newlines(p, n));
    return;
  }
  // A line is to be reported: again line by line, so that the message stands
  // just ahead of its line.
  const unsigned char* const end = p + n;
  while (p < end) {
    const unsigned char* nl = p;
    while (*nl != 0x0A) ++nl;
    add_lines(&f.line, 1);
    prev_class = CLS_SINGLE;
    p += write_piece(f, p, nl - p + 1, &prev_class, true, crlf);
  }
}

// With no flag, the `n` bytes at `p`, whole lines in CR LF form as a read
// delivers them, go out as they stand when no line of them is malformed: the
// converter and the transforms would copy them unchanged.  Returns false,
// writing nothing, when one is.  Their line ends are counted here unless the
// stream counted them as it read them (`counted`).
bool copy_lines(Filter& f, const unsigned char* p, std::size_t n, bool counted,
                std::uint32_t lines) {
  if (!scanners().well_formed_lines(p, n, counted ? nullptr : &lines)) return false;
  if (!text_write_crlf(f.out, p, n)) fail_and_exit(MSG_OUTPUT_ERROR, 1);
  add_lines(&f.line, lines);
  return true;
}

}  // namespace

void filter_stream(TextStream* in, TextStream* out, WidthFlags width, TransformFlags transform,
                   const char* name) {
  Filter f = {in, out, width, transform, name, 0};
  std::uint8_t prev_class = CLS_SINGLE;
  bool mid_line = false;  // the last piece did not end its line
  for (;;) {
    const unsigned char* p;
    bool crlf;
    const std::size_t avail = text_peek_crlf(in, &p, &crlf);
    if (avail == 0) break;
    if (!mid_line && crlf && width == 0 && transform == 0) {
      // All that is buffered at once, as it stands (no output buffer holds it).
      const std::size_t n = whole_lines(p, avail, crlf);
      // The stream's count holds for the lines when no line end comes after.
      std::uint32_t lines = 0;
      const bool counted = text_counted_newlines(in, &lines) && !last_newline(p + n, avail - n);
      if (n > 0 && copy_lines(f, p, n, counted, lines)) {
        text_consume(in, n);
        continue;
      }
    }
    if (!mid_line) {
      const std::size_t n = whole_lines(p, avail < CHUNK ? avail : CHUNK, crlf);
      if (n > 0) {
        write_lines(f, p, n, crlf);
        text_consume(in, n);
        continue;
      }
    }
    // A piece of a line longer than one read, or a last line without a
    // newline, as a read delivers it.
    const std::size_t n = piece_length(p, avail, crlf);
    add_lines(&f.line, 1);
    // A piece cut by the read limit leaves its last character to the next
    // piece when it depends on the byte after it, and hands on the context,
    // so a long line converts exactly as it would whole.
    const bool line_ends = p[n - 1] == 0x0A || n < LINE_READ;
    if (!mid_line) prev_class = CLS_SINGLE;
    text_consume(in, write_piece(f, p, n, &prev_class, line_ends, crlf));
    mid_line = !line_ends;
  }
  if (text_input_error(in)) fail_and_exit(MSG_INPUT_ERROR, 1);
}

}  // namespace kwz

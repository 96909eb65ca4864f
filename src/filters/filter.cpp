#include <cstdint>

#include "filters.h"
#include "say.h"

namespace kwz {

namespace {

// A read delivers at most this many bytes of a line; a longer line comes in
// pieces, each numbered as a line of its own in messages.
constexpr std::size_t LINE_READ = 5119;

// Room for the worst growth: every input byte can become two output bytes.
constexpr std::size_t OUT_SIZE = 10496;
static_assert(OUT_SIZE >= 2 * LINE_READ + 1, "output buffer too small for a doubled line");

unsigned char out_line[OUT_SIZE];

}  // namespace

void filter_stream(TextStream* in, TextStream* out, WidthFlags width, TransformFlags transform,
                   const char* name) {
  std::int32_t line = 0;
  std::uint8_t prev_class = CLS_SINGLE;
  for (;;) {
    const unsigned char* piece;
    const std::size_t n = text_peek_line(in, &piece, LINE_READ);
    if (n == 0) break;
    ++line;
    // A piece cut by the read limit leaves its last character to the next
    // piece when it depends on the byte after it, and hands on the context,
    // so a long line converts exactly as it would whole.
    const bool line_ends = piece[n - 1] == 0x0A || n < LINE_READ;
    const PieceResult r = convert_piece(out_line, piece, n, width, &prev_class, line_ends);
    text_consume(in, r.consumed);
    if (r.malformed) {
      say("\n");
      say_line(name, line);
      say(MSG_MALFORMED_LINE);
    }
    std::size_t len = r.written;
    if (transform != 0) len = transform_piece(out_line, len, transform);
    if (!text_write(out, out_line, len)) fail_and_exit(MSG_OUTPUT_ERROR, 1);
    if (line_ends) prev_class = CLS_SINGLE;
  }
  if (text_input_error(in)) fail_and_exit(MSG_INPUT_ERROR, 1);
}

}  // namespace kwz

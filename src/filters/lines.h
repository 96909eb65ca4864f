// Lines as the filters read them: in pieces of at most LINE_READ bytes, and
// in bulk, many whole lines at a time, from text_peek_crlf.
#ifndef KWZ_LINES_H
#define KWZ_LINES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bytewords.h"
#include "textstream.h"

namespace kwz {

// A read delivers at most this many bytes of a line, its 0x0A included; a
// longer line comes in pieces, each numbered as a line of its own.
constexpr std::size_t LINE_READ = 5119;

// Whole lines are taken up to this many bytes at a time.  Measured as the
// read block size: 8 KiB to 128 KiB alike within the noise (0.059-0.066 s
// for a copy of the 121 MB corpus, 0.27-0.31 s for -j); a larger chunk only
// makes the output buffer larger.
constexpr std::size_t CHUNK = 32 * 1024;
static_assert(CHUNK > LINE_READ + 1 && CHUNK <= TEXT_BLOCK_MAX, "a chunk holds a whole line");

// The last 0x0A among the `n` bytes at `p`, or null.  Searching from the end
// finds it within a line in ordinary text, eight bytes at a time.
inline const unsigned char* last_newline(const unsigned char* p, std::size_t n) {
  for (; n >= 8; n -= 8) {
    if (const std::uint64_t lf = bytes_equal(load8(p + n - 8), 0x0A))
      return p + n - 8 + last_marked_byte(lf);
  }
  while (n > 0)
    if (p[--n] == 0x0A) return p + n;
  return nullptr;
}

// The length of the longest start of the `n` bytes at `p` (from
// text_peek_crlf, in the form `crlf` says) that is made of whole lines, each
// of which one read delivers in one piece: at most LINE_READ bytes with its
// line end, which counts one byte in CR LF form.  Each step jumps to the last
// line end within reach, so a block of short lines costs a few steps.
inline std::size_t whole_lines(const unsigned char* p, std::size_t n, bool crlf) {
  const std::size_t reach = LINE_READ + crlf;
  const unsigned char* last = last_newline(p, n);
  if (!last) return 0;
  const std::size_t end = last - p + 1;
  std::size_t pos = 0;
  while (end - pos > reach) {
    const unsigned char* q = last_newline(p + pos, reach);
    if (!q) return pos;  // the line at pos takes more than one read
    pos = q - p + 1;
  }
  return end;
}

// The length of the piece that one read delivers from the `avail` bytes at
// `p` (from text_peek_crlf, in the form `crlf` says): up to and including the
// first line end within reach, else LINE_READ bytes, or all that is left at
// the end of the input.  In CR LF form a 0x0D stands only before a 0x0A, so
// a piece without a line end holds none and counts alike in both forms.
inline std::size_t piece_length(const unsigned char* p, std::size_t avail, bool crlf) {
  const std::size_t reach = LINE_READ + crlf;
  const std::size_t lim = avail < reach ? avail : reach;
  if (const void* nl = std::memchr(p, 0x0A, lim))
    return static_cast<const unsigned char*>(nl) - p + 1;
  return avail < LINE_READ ? avail : LINE_READ;
}

}  // namespace kwz

#endif

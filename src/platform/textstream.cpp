#include "textstream.h"

#include <cstdint>
#include <cstring>

#include "line_ends.h"

namespace kwz {

namespace {

// Reads and writes go to the system in blocks of this size.  Measured with
// whole runs on the man-page corpus of bench/run.py (121 MB, output to
// /dev/null; medians of 7): 32 KiB and 128 KiB alike within the noise
// (0.062 s and 0.066 s for a copy, 0.27 s and 0.31 s for -j), 512 KiB
// slower (0.082 s, 0.34 s): the buffers no longer stay in the second level
// cache.
constexpr std::size_t BLOCK = 128 * 1024;
static_assert(TEXT_BLOCK_MAX == BLOCK + TEXT_LINE_MAX,
              "text_peek_crlf promises what the buffer holds");
static_assert(TEXT_RESERVE_MAX <= BLOCK, "text_reserve promises what the buffer holds");

// The input buffer holds a line kept back from one block (less than
// TEXT_LINE_MAX bytes) and the next block behind it; the output buffer holds
// a block.  Both have room beyond for the wide stores of the line-end code.
constexpr std::size_t SLACK = 32;
// Each read lands where its first byte stands as far past a multiple of
// this as it stands past one in the file, the line kept back just before it:
// the system copies a read from its page cache 3-4 times slower to an
// address a few bytes past the source's place in a page (measured on x86-64
// Linux, 128 KiB reads of a file: 13 ms for 111 MB at offsets 0, 37, 64 or
// 4095 from a page start, 50 ms at 1-31).
constexpr std::size_t READ_ALIGN = 64;
constexpr std::size_t BUF_SIZE = BLOCK + TEXT_LINE_MAX + READ_ALIGN + SLACK;

// A read to be translated is copied here first; one at a time is ever being
// translated, so every input stream shares it.
unsigned char raw[BLOCK];

}  // namespace

struct TextStream {
  bool used;
  bool writing;
  bool eof;        // no more input: end of file, 0x1A, or a failed read
  bool error;      // a read or write has failed
  bool crlf;       // the buffered input stands as read, in CR LF form
  bool keep_crlf;  // the reader takes CR LF form (text_peek_crlf)
  bool held_cr;    // the last read ended in a 0x0D, kept back until its next byte is known
  Handle fd;
  std::size_t beg, end;    // buffered bytes: input not yet consumed, or output not yet written
  std::size_t taken;       // bytes read so far
  std::uint32_t newlines;  // the 0x0A among the buffered input, or UNCOUNTED
  alignas(READ_ALIGN) unsigned char buf[BUF_SIZE];
};

namespace {

// Standard input, standard output, and the two files that can be open at once
// (an input with the -o file or a work file).
TextStream pool[4];

TextStream* init(TextStream* s, Handle fd, bool writing) {
  s->used = true;
  s->writing = writing;
  s->eof = s->error = false;
  s->crlf = s->keep_crlf = s->held_cr = false;
  s->fd = fd;
  s->beg = s->end = s->taken = 0;
  s->newlines = 0;
  return s;
}

TextStream* free_slot() {
  for (std::size_t i = 2; i < sizeof pool / sizeof pool[0]; ++i)
    if (!pool[i].used) return &pool[i];
  return nullptr;
}

bool flush_slot(TextStream* s) {
  if (!s->error && s->end > 0 && file_write(s->fd, s->buf, s->end) != ST_OK) s->error = true;
  s->end = 0;
  return !s->error;
}

// Appends bytes to the output buffer as they stand, writing it out whenever
// it fills.
void put(TextStream* s, const unsigned char* p, std::size_t n) {
  while (n > 0 && !s->error) {
    std::size_t room = BLOCK - s->end;
    if (room == 0) {
      flush_slot(s);
      room = BLOCK;
    }
    const std::size_t k = n < room ? n : room;
    std::memcpy(s->buf + s->end, p, k);
    s->end += k;
    p += k;
    n -= k;
  }
}

// Translates buffered input in CR LF form where it stands: drops its 0x0D.
void cook(TextStream* s) {
  unsigned char* w = s->buf + s->beg;
  for (std::size_t i = s->beg; i < s->end; ++i) {
    *w = s->buf[i];
    w += s->buf[i] != 0x0D;
  }
  s->end = w - s->buf;
  s->crlf = false;
}

// Reads once more behind the buffered input: a read stops at 0x1A.  Its bytes
// are kept as read when they are in CR LF form, the buffered ones are too (or
// hold no line end, which reads the same in both forms) and the reader takes
// that form; otherwise the carriage returns are dropped, from the buffered
// bytes too.  A 0x0D at the end of a read waits for the next.  The readers
// read on when the buffered bytes hold no 0x0A, so that the count of the
// buffered ones is that of the reads, where the check of the form counts them.
void fill(TextStream* s) {
  const std::size_t kept = s->end - s->beg;
  s->newlines = std::memchr(s->buf + s->beg, 0x0A, kept) ? UNCOUNTED : 0;
  const std::size_t shift = (s->taken - kept - s->held_cr) % READ_ALIGN;
  if (s->beg != shift) {
    std::memmove(s->buf + shift, s->buf + s->beg, kept);
    s->beg = shift;
    s->end = shift + kept;
  }
  while (!s->eof) {
    // Read behind the buffered bytes, after the 0x0D held back, if any.
    unsigned char* const at = s->buf + s->end;
    const std::size_t held = s->held_cr;
    at[0] = 0x0D;
    const std::size_t room = BUF_SIZE - SLACK - s->end;
    std::size_t got = 0;
    const Status read = file_read(s->fd, at + held, (room < BLOCK ? room : BLOCK) - held, &got);
    s->taken += got;
    if (read != ST_OK || got == 0) {
      // A 0x0D held back is dropped with the others.
      s->eof = true;
      s->held_cr = false;
      if (read != ST_OK) s->error = true;
      return;
    }
    std::size_t n = held + got;
    bool crlf = false;
    std::uint32_t newlines = UNCOUNTED;
    if (s->keep_crlf) {
      // The search and the check of the form in one pass.  A 0x0D at the
      // end is no 0x1A, and waits for the next read unless one comes first.
      const std::size_t scan = n - (at[n - 1] == 0x0D);
      const std::size_t stop = line_ends().eof_and_crlf(at, scan, &crlf, &newlines);
      if (stop < scan) {
        n = stop;
        s->eof = true;
      }
    } else if (const void* z = std::memchr(at + held, 0x1A, n - held)) {
      n = static_cast<const unsigned char*>(z) - at;
      s->eof = true;
    }
    s->held_cr = !s->eof && at[n - 1] == 0x0D;
    n -= s->held_cr;
    if (!crlf || (!s->crlf && std::memchr(s->buf + s->beg, 0x0A, s->end - s->beg))) {
      std::memcpy(raw, at, n);
      if (s->crlf) cook(s);
      n = line_ends().drop_cr(s->buf + s->end, raw, n);
      newlines = UNCOUNTED;
    } else {
      s->crlf = true;
    }
    s->newlines =
        s->newlines == UNCOUNTED || newlines == UNCOUNTED ? UNCOUNTED : s->newlines + newlines;
    s->end += n;
    if (n > 0) return;
  }
}

}  // namespace

TextStream* text_stdin() {
  if (!pool[0].used) init(&pool[0], std_input(), false);
  return &pool[0];
}

TextStream* text_stdout() {
  if (!pool[1].used) init(&pool[1], std_output(), true);
  return &pool[1];
}

TextStream* text_open(const char* path, char mode, Status* status) {
  Handle h = NO_HANDLE;
  *status = mode == 'w' ? file_create(path, &h) : file_open_read(path, &h);
  if (*status != ST_OK) return nullptr;
  TextStream* s = text_fdopen(h, mode);
  if (!s) {
    file_close(h);
    *status = ST_TOO_MANY_FILES;
  }
  return s;
}

TextStream* text_fdopen(Handle h, char mode) {
  TextStream* s = free_slot();
  return s ? init(s, h, mode == 'w') : nullptr;
}

Handle text_handle(const TextStream* s) { return s->fd; }

bool text_close(TextStream* s) {
  bool ok = true;
  if (s->writing) ok = flush_slot(s);
  if (file_close(s->fd) != ST_OK && s->writing) ok = false;
  s->used = false;
  return ok;
}

std::size_t text_peek_line(TextStream* s, const unsigned char** line, std::size_t max) {
  s->keep_crlf = false;
  if (s->crlf) cook(s);
  for (;;) {
    const std::size_t avail = s->end - s->beg;
    const std::size_t lim = avail < max ? avail : max;
    const unsigned char* p = s->buf + s->beg;
    if (const void* nl = std::memchr(p, 0x0A, lim)) {
      *line = p;
      return static_cast<const unsigned char*>(nl) - p + 1;
    }
    if (avail >= max || s->eof) {
      *line = p;
      return lim;
    }
    fill(s);
  }
}

std::size_t text_peek_crlf(TextStream* s, const unsigned char** data, bool* crlf) {
  s->keep_crlf = true;
  for (;;) {
    const std::size_t avail = s->end - s->beg;
    *data = s->buf + s->beg;
    *crlf = s->crlf;
    if (avail >= TEXT_LINE_MAX || s->eof || std::memchr(*data, 0x0A, avail)) return avail;
    fill(s);
  }
}

void text_consume(TextStream* s, std::size_t n) {
  if (n > 0) s->newlines = n == s->end - s->beg ? 0 : UNCOUNTED;
  s->beg += n;
}

bool text_counted_newlines(const TextStream* s, std::uint32_t* n) {
  *n = s->newlines;
  return s->newlines != UNCOUNTED;
}

bool text_input_error(const TextStream* s) { return s->error; }

bool text_write(TextStream* s, const void* data, std::size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  while (n > 0 && !s->error) {
    // Each byte can become two, so take what surely fits.
    std::size_t k = (BLOCK - s->end) / 2;
    if (k == 0) {
      flush_slot(s);
      continue;
    }
    if (k > n) k = n;
    s->end += line_ends().expand_lf(s->buf + s->end, p, k);
    p += k;
    n -= k;
  }
  return !s->error;
}

bool text_write_crlf(TextStream* s, const void* data, std::size_t n) {
  // Half a block or more goes out from where it stands, after what is
  // buffered: copying it into the buffer would cost as much again.
  if (n >= BLOCK / 2) {
    if (flush_slot(s) && file_write(s->fd, data, n) != ST_OK) s->error = true;
    return !s->error;
  }
  put(s, static_cast<const unsigned char*>(data), n);
  return !s->error;
}

unsigned char* text_reserve(TextStream* s, std::size_t n) {
  if (BLOCK - s->end < n) flush_slot(s);
  return s->buf + s->end;
}

bool text_commit(TextStream* s, std::size_t n) {
  if (!s->error) s->end += n;
  return !s->error;
}

bool text_flush(TextStream* s) { return flush_slot(s); }

void exit_process(int status) {
  for (TextStream& s : pool)
    if (s.used && s.writing) flush_slot(&s);
  platform_exit(status);
}

}  // namespace kwz

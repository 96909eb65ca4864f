#include "textstream.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bytewords.h"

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
// a block.  Both have room beyond for the word-wide stores below.
constexpr std::size_t SLACK = 32;
constexpr std::size_t BUF_SIZE = BLOCK + TEXT_LINE_MAX + SLACK;

// A read to be translated is copied here first; one at a time is ever being
// translated, so every input stream shares it.
unsigned char raw[BLOCK];

#if defined(__SSE2__)
__m128i load16(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

void store16(unsigned char* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Bit i set where byte i of `v` equals `b`.
unsigned marks16(__m128i v, unsigned char b) {
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(b)))));
}
#endif

// Copies the `n` bytes at `src` to `dst` without their carriage returns and
// returns the count written.  Eight bytes at a time: with no carriage return
// or one (the usual case: one CR LF every few dozen bytes) the word is copied
// in two overlapping stores without a branch, with more byte by byte.  `dst`
// needs 16 bytes of room beyond the result.
std::size_t drop_cr(unsigned char* dst, const unsigned char* src, std::size_t n) {
  unsigned char* w = dst;
  std::size_t i = 0;
#if defined(__SSE2__)
  // First sixteen at a time, in the same manner.
  for (; i + 33 <= n; i += 16) {
    const __m128i v = load16(src + i);
    const unsigned cr = marks16(v, 0x0D);
    if ((cr & (cr - 1)) != 0) {
      for (std::size_t k = i; k < i + 16; ++k) {
        *w = src[k];
        w += src[k] != 0x0D;
      }
      continue;
    }
    const std::size_t k = static_cast<std::size_t>(__builtin_ctz(cr | 1u << 16));
    store16(w, v);
    store16(w + k, load16(src + i + k + 1));
    w += 16 - (cr != 0);
  }
#endif
  for (; i + 17 <= n; i += 8) {
    const std::uint64_t v = load8(src + i);
    const std::uint64_t cr = bytes_equal(v, 0x0D);
    if ((cr & (cr - 1)) != 0) {
      for (std::size_t k = i; k < i + 8; ++k) {
        *w = src[k];
        w += src[k] != 0x0D;
      }
      continue;
    }
    // The bytes before the CR, then those after it over the CR.
    const std::size_t k = marked_byte(cr);
    store8(w, v);
    store8(w + k, load8(src + i + k + 1));
    w += 8 - (cr != 0);
  }
  for (; i < n; ++i) {
    *w = src[i];
    w += src[i] != 0x0D;
  }
  return w - dst;
}

// Copies the `n` bytes at `src` to `dst` with every 0x0A written as 0x0D 0x0A
// and returns the count written (at most 2 * n), in the same manner; `dst`
// needs 18 bytes of room beyond the result.
std::size_t expand_lf(unsigned char* dst, const unsigned char* src, std::size_t n) {
  unsigned char* w = dst;
  std::size_t i = 0;
#if defined(__SSE2__)
  // First sixteen at a time, in the same manner.
  for (; i + 32 <= n; i += 16) {
    const __m128i v = load16(src + i);
    const unsigned lf = marks16(v, 0x0A);
    if ((lf & (lf - 1)) != 0) {
      for (std::size_t k = i; k < i + 16; ++k) {
        *w = 0x0D;
        w += src[k] == 0x0A;
        *w++ = src[k];
      }
      continue;
    }
    const std::size_t k = static_cast<std::size_t>(__builtin_ctz(lf | 1u << 16));
    store16(w, v);
    w[k] = 0x0D;
    store16(w + k + 1, load16(src + i + k));
    w += 16 + (lf != 0);
  }
#endif
  for (; i + 16 <= n; i += 8) {
    const std::uint64_t v = load8(src + i);
    const std::uint64_t lf = bytes_equal(v, 0x0A);
    if ((lf & (lf - 1)) != 0) {
      for (std::size_t k = i; k < i + 8; ++k) {
        *w = 0x0D;
        w += src[k] == 0x0A;
        *w++ = src[k];
      }
      continue;
    }
    // The bytes before the LF, a CR, then the LF and those after it.
    const std::size_t k = marked_byte(lf);
    store8(w, v);
    w[k] = 0x0D;
    store8(w + k + 1, load8(src + i + k));
    w += 8 + (lf != 0);
  }
  for (; i < n; ++i) {
    *w = 0x0D;
    w += src[i] == 0x0A;
    *w++ = src[i];
  }
  return w - dst;
}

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
  std::size_t beg, end;  // buffered bytes: input not yet consumed, or output not yet written
  unsigned char buf[BUF_SIZE];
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
  s->beg = s->end = 0;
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

// True when the `n` bytes at `p` are in CR LF form: each 0x0D is followed by
// a 0x0A and each 0x0A follows a 0x0D: a byte is a line feed exactly when the
// byte before it is a carriage return.
bool crlf_form(const unsigned char* p, std::size_t n) {
  if (n == 0) return true;
  if (p[0] == 0x0A || p[n - 1] == 0x0D) return false;
  std::size_t i = 1;
#if defined(__SSE2__)
  // Sixteen pairs in a step, four steps in a row.
  const __m128i lf = _mm_set1_epi8(0x0A);
  const __m128i cr = _mm_set1_epi8(0x0D);
  const auto stray_at = [p, lf, cr](std::size_t k) {
    return _mm_xor_si128(_mm_cmpeq_epi8(load16(p + k), lf), _mm_cmpeq_epi8(load16(p + k - 1), cr));
  };
  __m128i strays = _mm_setzero_si128();
  // Text not in CR LF form shows it at its first line end: the check is
  // given up there, looked at every 256 bytes.
  for (; n - i >= 64; i += 64) {
    strays = _mm_or_si128(strays, _mm_or_si128(_mm_or_si128(stray_at(i), stray_at(i + 16)),
                                               _mm_or_si128(stray_at(i + 32), stray_at(i + 48))));
    if (i % 256 == 1 && _mm_movemask_epi8(strays) != 0) return false;
  }
  for (; n - i >= 16; i += 16) strays = _mm_or_si128(strays, stray_at(i));
  if (_mm_movemask_epi8(strays) != 0) return false;
#endif
  unsigned char stray = 0;
  for (; i < n; ++i) stray |= (p[i] == 0x0A) ^ (p[i - 1] == 0x0D);
  return stray == 0;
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
// bytes too.  A 0x0D at the end of a read waits for the next.
void fill(TextStream* s) {
  if (s->beg > 0) {
    std::memmove(s->buf, s->buf + s->beg, s->end - s->beg);
    s->end -= s->beg;
    s->beg = 0;
  }
  while (!s->eof) {
    // Read behind the buffered bytes, after the 0x0D held back, if any.
    unsigned char* const at = s->buf + s->end;
    const std::size_t held = s->held_cr;
    at[0] = 0x0D;
    const std::size_t room = BUF_SIZE - SLACK - s->end;
    std::size_t got = 0;
    const Status read = file_read(s->fd, at + held, (room < BLOCK ? room : BLOCK) - held, &got);
    if (read != ST_OK || got == 0) {
      // A 0x0D held back is dropped with the others.
      s->eof = true;
      s->held_cr = false;
      if (read != ST_OK) s->error = true;
      return;
    }
    std::size_t n = held + got;
    if (const void* z = std::memchr(at + held, 0x1A, n - held)) {
      n = static_cast<const unsigned char*>(z) - at;
      s->eof = true;
    }
    s->held_cr = !s->eof && at[n - 1] == 0x0D;
    n -= s->held_cr;
    if (!s->keep_crlf || !crlf_form(at, n) || (!s->crlf && std::memchr(s->buf, 0x0A, s->end))) {
      std::memcpy(raw, at, n);
      if (s->crlf) cook(s);
      n = drop_cr(s->buf + s->end, raw, n);
    } else {
      s->crlf = true;
    }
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

void text_consume(TextStream* s, std::size_t n) { s->beg += n; }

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
    s->end += expand_lf(s->buf + s->end, p, k);
    p += k;
    n -= k;
  }
  return !s->error;
}

bool text_write_crlf(TextStream* s, const void* data, std::size_t n) {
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

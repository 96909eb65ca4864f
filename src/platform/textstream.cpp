#include "textstream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kwz {

namespace {

// Reads and writes go to the system in blocks of this size; the input buffer
// has TEXT_LINE_MAX bytes more, so that a line kept back from one block can
// always be completed by the next read.
constexpr std::size_t BLOCK = 128 * 1024;
constexpr std::size_t BUF_SIZE = BLOCK + TEXT_LINE_MAX;

}  // namespace

struct TextStream {
  bool used;
  bool writing;
  bool eof;    // no more input: end of file, 0x1A, or a failed read
  bool error;  // a read or write has failed
  int fd;
  std::size_t beg, end;  // buffered bytes: input not yet consumed, or output not yet written
  unsigned char buf[BUF_SIZE];
};

namespace {

// Standard input, standard output, and the two files that can be open at once
// (an input with the -o file or a work file).
TextStream pool[4];

TextStream* init(TextStream* s, int fd, bool writing) {
  s->used = true;
  s->writing = writing;
  s->eof = s->error = false;
  s->fd = fd;
  s->beg = s->end = 0;
  return s;
}

TextStream* free_slot() {
  for (std::size_t i = 2; i < sizeof pool / sizeof pool[0]; ++i)
    if (!pool[i].used) return &pool[i];
  return nullptr;
}

bool write_all(int fd, const unsigned char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool flush_slot(TextStream* s) {
  if (!s->error && s->end > 0 && !write_all(s->fd, s->buf, s->end)) s->error = true;
  s->end = 0;
  return !s->error;
}

// Appends raw bytes to the output buffer, writing it out whenever it fills.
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

// Drops the carriage returns from the `n` bytes at `p` and returns the count
// left.  memchr finds them, so text without CR costs one fast scan.
std::size_t drop_cr(unsigned char* p, std::size_t n) {
  unsigned char* w = static_cast<unsigned char*>(std::memchr(p, 0x0D, n));
  if (!w) return n;
  const unsigned char* r = w + 1;
  const unsigned char* const e = p + n;
  while (r < e) {
    const unsigned char* cr = static_cast<const unsigned char*>(std::memchr(r, 0x0D, e - r));
    const unsigned char* stop = cr ? cr : e;
    std::memmove(w, r, stop - r);
    w += stop - r;
    r = stop + 1;
  }
  return w - p;
}

// Reads one more block behind the buffered input, translated.
void fill(TextStream* s) {
  if (s->beg > 0) {
    std::memmove(s->buf, s->buf + s->beg, s->end - s->beg);
    s->end -= s->beg;
    s->beg = 0;
  }
  while (!s->eof) {
    const ssize_t got = ::read(s->fd, s->buf + s->end, BUF_SIZE - s->end);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      s->eof = true;
      if (got < 0) s->error = true;
      return;
    }
    unsigned char* fresh = s->buf + s->end;
    std::size_t n = static_cast<std::size_t>(got);
    if (const void* z = std::memchr(fresh, 0x1A, n)) {
      n = static_cast<const unsigned char*>(z) - fresh;
      s->eof = true;
    }
    n = drop_cr(fresh, n);
    s->end += n;
    if (n > 0) return;
  }
}

}  // namespace

TextStream* text_stdin() {
  if (!pool[0].used) init(&pool[0], 0, false);
  return &pool[0];
}

TextStream* text_stdout() {
  if (!pool[1].used) init(&pool[1], 1, true);
  return &pool[1];
}

TextStream* text_open(const char* path, char mode) {
  const int flags = mode == 'w' ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY;
  const int fd = ::open(path, flags | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  TextStream* s = text_fdopen(fd, mode);
  if (!s) {
    ::close(fd);
    errno = EMFILE;
  }
  return s;
}

TextStream* text_fdopen(int fd, char mode) {
  TextStream* s = free_slot();
  return s ? init(s, fd, mode == 'w') : nullptr;
}

bool text_close(TextStream* s) {
  bool ok = true;
  if (s->writing) ok = flush_slot(s);
  if (s->fd > 2 && ::close(s->fd) != 0 && s->writing) ok = false;
  s->used = false;
  return ok;
}

std::size_t text_peek_line(TextStream* s, const unsigned char** line, std::size_t max) {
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

void text_consume(TextStream* s, std::size_t n) { s->beg += n; }

bool text_input_error(const TextStream* s) { return s->error; }

bool text_write(TextStream* s, const void* data, std::size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  const unsigned char* const e = p + n;
  static const unsigned char CRLF[2] = {0x0D, 0x0A};
  while (p < e && !s->error) {
    const unsigned char* nl = static_cast<const unsigned char*>(std::memchr(p, 0x0A, e - p));
    if (!nl) {
      put(s, p, e - p);
      break;
    }
    put(s, p, nl - p);
    put(s, CRLF, 2);
    p = nl + 1;
  }
  return !s->error;
}

bool text_flush(TextStream* s) { return flush_slot(s); }

void exit_process(int status) {
  for (TextStream& s : pool)
    if (s.used && s.writing) flush_slot(&s);
  ::_exit(status);
}

}  // namespace kwz

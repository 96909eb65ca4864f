// The two inspection reports (-cy, -ck): they read an input line by line and
// report on standard output instead of converting.
#include <cstdint>
#include <cstring>

#include "bytewords.h"
#include "filters.h"
#include "lines.h"
#include "say.h"
#include "scanners.h"

namespace kwz {

namespace {

// A scan looks at no position from this offset on.
constexpr std::size_t SCAN_LIMIT = 5120;

// The scanners of the level in use, taken once for each report.
const Scanners* scan = nullptr;

// The scans were written for a line buffer whose first 5,122 bytes are zeroed
// before every read: every byte past the line as read is 0x00.  Reading
// through this gives the same bytes without clearing anything.  A scan never
// looks further than SCAN_LIMIT + 1 (a lead byte at SCAN_LIMIT - 1 takes the
// byte after it), well inside those 5,122 bytes.
unsigned char byte_at(const unsigned char* line, std::size_t n, std::size_t i) {
  return i < n ? line[i] : 0x00;
}

// True when none of the eight bytes at `p` can stop a scan or begin a
// double-byte character: all are below 0x80 and none is 0x0A or 0x00.
bool plain_word(const unsigned char* p) {
  const std::uint64_t v = load8(p);
  return ((v & WORD_HIGHS) | bytes_equal(v, 0x0A) | bytes_equal(v, 0x00)) == 0;
}

// "name number : ", the start of every report, as it is written out (a 0x0A
// of the name already as 0x0D 0x0A).  The number is written out only when a
// report needs it, counted up in place from the one before where it can.
// The count is 32-bit signed, as the reports print it; past its largest
// value, and for a name too long for the buffer, the label is written piece
// by piece instead.
struct Label {
  const char* name;
  std::uint32_t line;   // the line being read
  std::uint32_t shown;  // the number that `text` holds
  bool whole;           // `text` holds the label
  std::size_t digits;   // where the number starts in `text`
  std::size_t size;     // the label's length, " : " included
  unsigned char text[4096 + 32];
};

Label label;

void label_start(const char* name) {
  label.name = name;
  label.line = label.shown = 0;
  const std::size_t n = std::strlen(name);
  label.whole = 2 * n + 16 <= sizeof label.text;
  if (!label.whole) return;
  unsigned char* w = label.text;
  for (std::size_t i = 0; i < n; ++i) {
    if (name[i] == 0x0A) *w++ = 0x0D;
    *w++ = static_cast<unsigned char>(name[i]);
  }
  *w++ = ' ';
  label.digits = w - label.text;
  std::memcpy(w, "0 : ", 4);
  label.size = label.digits + 4;
}

// Brings the number in the label to label.line.
void label_update() {
  unsigned char* const first = label.text + label.digits;
  if (label.shown + 1 == label.line) {
    label.shown = label.line;
    unsigned char* d = label.text + label.size - 4;  // the last digit
    for (; *d == '9'; --d) {
      *d = '0';
      if (d == first) {  // all nines: one digit more
        *first = '1';
        std::memcpy(label.text + label.size - 3, "0 : ", 4);
        ++label.size;
        return;
      }
    }
    ++*d;
    return;
  }
  char digits[10];
  std::size_t k = sizeof digits;
  std::uint32_t v = label.shown = label.line;
  do {
    digits[--k] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  std::memcpy(first, digits + k, sizeof digits - k);
  std::memcpy(first + sizeof digits - k, " : ", 3);
  label.size = label.digits + sizeof digits - k + 3;
}

// Writes "name number", and " : " with `colon`.
void write_label(bool colon) {
  if (label.whole && label.line <= INT32_MAX) {
    if (label.shown != label.line) label_update();
    text_write_crlf(text_stdout(), label.text, label.size - (colon ? 0 : 3));
    return;
  }
  say_line(label.name, static_cast<std::int32_t>(label.line));
  if (colon) say(" : ");
}

// Ends the last piece of a report.  A failed write of any earlier piece is
// kept by the stream, so checking here catches it too: a report that cannot
// be written is an output error, never silently lost.
void report_end(bool ok) {
  if (!ok) fail_and_exit(MSG_OUTPUT_ERROR, 1);
}
void report_end(const Message& m) { report_end(text_write(text_stdout(), m)); }

// The -cy scan of one line as read, `n` bytes at `p` in the form `crlf`
// says (a line end counts one byte in CR LF form).
void scan_backslashes(const unsigned char* p, std::size_t n, bool crlf) {
  std::size_t i = 0;
  for (;;) {
    // ASCII is never a lead byte: pass over it a word at a time.
    while (i + 8 <= n && plain_word(p + i)) i += 8;
    const unsigned char b = byte_at(p, n, i);
    if (b == 0x0A || b == 0x00 || i >= SCAN_LIMIT) break;
    if (!is_lead_byte(b)) {
      ++i;
      continue;
    }
    // A lead byte always takes the byte after it, whatever it is, so the
    // walk stays in step with the characters of a well-formed line.
    const unsigned char second = byte_at(p, n, i + 1);
    if (second == 0x5C) {
      write_label(true);
      const unsigned char pair[2] = {b, second};
      text_write(text_stdout(), pair, 2);
      report_end(MSG_BACKSLASH_REPORT);
    } else if (second == 0x00) {
      write_label(false);
      report_end(MSG_ZERO_SECOND_WARNING);
    } else if (!is_trail_byte(second)) {
      write_label(false);
      report_end(MSG_MALFORMED_WARNING);
      // The 0x0D of a CR LF line end: read line by line, the lead byte
      // takes the 0x0A instead, and the line ends with it.
      if (crlf && second == 0x0D) i = n;
    }
    i += 2;
  }
  if (byte_at(p, n, i) != 0x0A) {
    write_label(false);
    report_end(MSG_NO_NEWLINE_WARNING);
  }
}

// The -ck scan of the line as read that starts at `line`: up to and
// including its first 0x0A before `end`, else up to `end`.  Reports it when a
// lead byte comes before its first 0x0A or 0x00 (the limit never cuts a line
// as read), and returns where it ends.
const unsigned char* scan_double_bytes(const unsigned char* line, const unsigned char* end,
                                       bool crlf) {
  const unsigned char* stop = scan->find_stop_or_lead(line, end);
  if (stop < end && is_lead_byte(*stop)) {
    // The line as read, up to its first 0x00.
    stop = scan->find_stop(stop, end);
    const unsigned char* text_end = stop < end && *stop == 0x0A ? stop + 1 : stop;
    const std::size_t len = text_end - line;
    write_label(true);
    report_end(crlf ? text_write_crlf(text_stdout(), line, len)
                    : text_write(text_stdout(), line, len));
  }
  if (stop < end && *stop == 0x00) {
    const void* nl = std::memchr(stop, 0x0A, end - stop);
    stop = nl ? static_cast<const unsigned char*>(nl) : end;
  }
  return stop < end ? stop + 1 : end;
}

// The -ck scan of the `n` bytes at `p`, whole lines as read.
void scan_double_byte_lines(const unsigned char* p, std::size_t n, bool crlf) {
  for (const unsigned char *line = p, *end = p + n; line < end;) {
    ++label.line;
    line = scan_double_bytes(line, end, crlf);
  }
}

// The -ck scan of a piece of a long line, or of a last line without a
// newline.
void scan_double_byte_piece(const unsigned char* p, std::size_t n, bool crlf) {
  scan_double_bytes(p, p + n, crlf);
}

// The -cy scan of the `n` bytes at `p`, whole lines as read.  Most lines get
// no report: only a second byte that is 0x5C or no valid trail byte, or a
// 0x00 where a character starts, makes one.  The pair masks find those
// bytes, and only the lines that hold one are scanned byte by byte.
void scan_backslash_lines(const unsigned char* p, std::size_t n, bool crlf) {
  const unsigned char* done = p;  // lines before it are scanned and counted
  std::uint64_t odd = 0;
  for (std::size_t i = 0; i < n; i += 64) {
    unsigned char block[64];
    const PairMasks m = scan->pair_masks(n - i >= 64 ? p + i : padded_block(block, p + i, n - i));
    const std::uint64_t second = odd_run_ends(m.lead, &odd);
    for (std::uint64_t hits = (second & (m.bad_trail | m.backslash)) | (m.nul & ~second); hits != 0;
         hits &= hits - 1) {
      const unsigned char* q = p + i + __builtin_ctzll(hits);
      if (q < done) continue;
      // The line that holds q: after the last line end before it, up to the
      // first line end from q on (q itself, when a lead byte took it).
      const unsigned char* before = last_newline(done, q - done);
      const unsigned char* start = before ? before + 1 : done;
      const auto* nl = static_cast<const unsigned char*>(std::memchr(q, 0x0A, p + n - q));
      label.line += scan->count_newlines(done, start - done) + 1;
      scan_backslashes(start, nl + 1 - start, crlf);
      done = nl + 1;
    }
  }
  label.line += scan->count_newlines(done, p + n - done);
}

// The length of the piece of `len` bytes at `p` that piece_length gives,
// shortened so that the read limit splits no character: a piece of LINE_READ
// bytes (it then holds no 0x0A) whose last byte is a lead byte that starts a
// character ends before that byte, which starts the next piece.  Split, the
// lead byte would take the terminator (a false warning) and its second byte
// would start the next piece (a 0x5C character missed, a -ck report ending
// in half a character).
std::size_t whole_char_piece(const unsigned char* p, std::size_t len) {
  if (len != LINE_READ || !is_lead_byte(p[len - 1])) return len;
  // Walking from the start, a lead byte takes the byte after it.  Every byte
  // that is no lead byte ends a character, so one starts after the last such
  // byte, and the lead bytes from there pair off: the last byte starts a
  // character when the run of lead bytes it ends is of odd length.
  std::size_t run = 1;
  while (run < len && is_lead_byte(p[len - 1 - run])) ++run;
  return run % 2 == 1 ? len - 1 : len;
}

// Reads `in` line by line as the reports read it, in bulk where it can:
// `lines` scans whole lines as read, `piece` the piece of a long line or a
// last line without a newline, each numbered by `label`.
void each_line(TextStream* in, void (*lines)(const unsigned char*, std::size_t, bool),
               void (*piece)(const unsigned char*, std::size_t, bool)) {
  for (;;) {
    const unsigned char* p;
    bool crlf;
    const std::size_t avail = text_peek_crlf(in, &p, &crlf);
    if (avail == 0) return;
    const std::size_t n = whole_lines(p, avail < CHUNK ? avail : CHUNK, crlf);
    if (n > 0) {
      lines(p, n, crlf);
      text_consume(in, n);
      continue;
    }
    const std::size_t len = whole_char_piece(p, piece_length(p, avail, crlf));
    ++label.line;
    piece(p, len, crlf);
    text_consume(in, len);
  }
}

}  // namespace

void report_backslash_lines(TextStream* in, const char* name) {
  scan = &scanners();
  label_start(name);
  each_line(in, scan_backslash_lines, scan_backslashes);
  if (text_input_error(in)) fail_and_exit(MSG_INPUT_ERROR, 1);
}

void report_double_byte_lines(TextStream* in, const char* name) {
  // The end of the input and an input error alike end it, unreported.
  scan = &scanners();
  label_start(name);
  each_line(in, scan_double_byte_lines, scan_double_byte_piece);
}

}  // namespace kwz

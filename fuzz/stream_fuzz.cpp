// The text streams: reading in pieces (0x0D dropped, 0x1A ending the input,
// lines longer than a read or a block), line by line or in bulk with the line
// ends as they stand, and writing (0x0A as 0x0D 0x0A, or bytes as they
// stand).
//
// Input: two read limits and two hold-backs (cycled: how much of each peek is
// left for the next one), which of eight peeks in turn read in bulk (1), how
// the input arrives (1: a file, or packets of two sizes, 2 + 2), which of
// eight writes in turn pass their bytes as they stand (1), how to shape the
// input (see shape), then the bytes of the input.
//
// Properties:
// - every peek delivers the next bytes of what the stream must deliver (the
//   input without 0x0D, up to its first 0x1A), whatever was peeked and
//   consumed before, and the end comes once all is consumed, without an
//   error;
// - text_peek_line: up to and including the next 0x0A, at most the limit
//   asked for, fewer only at the end;
// - text_peek_crlf: at most TEXT_BLOCK_MAX bytes, and at least TEXT_LINE_MAX
//   or a whole line unless the input ends first; translated, or in CR LF form
//   (each 0x0D just before a 0x0A and each 0x0A just after a 0x0D, and those
//   bytes without their 0x0D are what is due);
// - writing the input in pieces gives every byte in order, each 0x0A of a
//   text_write as 0x0D 0x0A, those of text_write_crlf as they stand, and
//   closes without an error;
// - writing to a full device fails and says so on closing, whenever there
//   was something to write.
#include <fcntl.h>

#include <algorithm>

#include "fuzz_support.h"
#include "textstream.h"

using namespace kwz;
using namespace kwz_fuzz;

namespace {

int out_file = -1;

struct Reading {
  std::size_t limits[2];
  std::size_t holds[2];
  std::uint8_t bulk;  // bit i: peek i (mod 8) is text_peek_crlf
};

void check_reading(TextStream* s, const std::string& expected, const Reading& r) {
  std::size_t pos = 0;
  std::size_t nl = expected.find('\n');
  bool cr_consumed = false;  // the last byte consumed was the 0x0D of a CR LF pair
  for (std::size_t i = 0;; ++i) {
    const unsigned char* p = nullptr;
    std::size_t n = 0;
    std::string delivered;  // what the peek stands for, translated
    if (r.bulk >> (i % 8) & 1) {
      bool crlf = false;
      n = text_peek_crlf(s, &p, &crlf);
      FUZZ_CHECK(n <= TEXT_BLOCK_MAX);
      const std::string bytes(reinterpret_cast<const char*>(p), n);
      if (crlf) {
        for (std::size_t k = bytes.find('\r'); k != std::string::npos; k = bytes.find('\r', k + 1))
          FUZZ_CHECK(k + 1 < n && bytes[k + 1] == '\n');
        // And each 0x0A just after a 0x0D, unless that was consumed already.
        for (std::size_t k = bytes.find('\n'); k != std::string::npos; k = bytes.find('\n', k + 1))
          FUZZ_CHECK(k > 0 ? bytes[k - 1] == '\r' : cr_consumed);
        delivered = without_cr(bytes);
      } else {
        delivered = bytes;
      }
      FUZZ_CHECK(n >= TEXT_LINE_MAX || bytes.find('\n') != std::string::npos ||
                 pos + delivered.size() == expected.size());
    } else {
      const std::size_t max = r.limits[i % 2];
      n = text_peek_line(s, &p, max);
      const std::size_t rest = expected.size() - pos;
      std::size_t want = rest < max ? rest : max;
      if (nl != std::string::npos && nl < pos) nl = expected.find('\n', pos);
      if (nl != std::string::npos && nl - pos + 1 < want) want = nl - pos + 1;
      FUZZ_CHECK(n == want);
      delivered.assign(reinterpret_cast<const char*>(p), n);
    }
    FUZZ_CHECK(expected.compare(pos, delivered.size(), delivered) == 0);
    if (n == 0) break;
    const std::size_t hold = r.holds[i % 2];
    const std::size_t take = n > hold ? n - hold : 1;
    // Consumed bytes count as what they stand for: a 0x0D of CR LF form as none.
    pos += take - static_cast<std::size_t>(std::count(p, p + take, 0x0D));
    cr_consumed = p[take - 1] == 0x0D;
    text_consume(s, take);
  }
  FUZZ_CHECK(pos == expected.size());
  FUZZ_CHECK(!text_input_error(s));
}

// Writes `data` in pieces; bit i of `as_is` makes piece i (mod 8) go through
// text_write_crlf.  Returns what the file must hold.
std::string write_in_pieces(TextStream* s, const std::string& data, const std::size_t sizes[2],
                            std::uint8_t as_is) {
  std::string expected;
  for (std::size_t at = 0, i = 0; at < data.size(); ++i) {
    const std::size_t k = sizes[i % 2] < data.size() - at ? sizes[i % 2] : data.size() - at;
    if (as_is >> (i % 8) & 1) {
      text_write_crlf(s, data.data() + at, k);
      expected.append(data, at, k);
    } else {
      text_write(s, data.data() + at, k);
      expected += text_write_view(data.substr(at, k));
    }
    at += k;
  }
  return expected;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  out_file = memory_file("kwz-fuzz-out");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  Reading r;
  for (std::size_t& m : r.limits) m = 1 + in.u16() % TEXT_LINE_MAX;
  for (std::size_t& h : r.holds) h = in.u8();
  r.bulk = in.u8();
  const bool packets = in.u8() & 1;
  const std::size_t sizes[2] = {1 + std::size_t{in.u16()}, 1 + std::size_t{in.u16()}};
  const std::uint8_t as_is = in.u8();
  const std::string raw = shape(in, TEXT_LINE_MAX, 1 << 18);
  const std::string expected = text_read_view(raw);

  if (packets) {
    PacketReader reader(raw, {sizes[0], sizes[1]});
    TextStream* s = text_fdopen(reader.fd, 'r');
    FUZZ_CHECK(s != nullptr);
    check_reading(s, expected, r);
    text_close(s);
    reader.finish();
  } else {
    TextStream* s = text_fdopen(memory_reader(raw), 'r');
    FUZZ_CHECK(s != nullptr);
    check_reading(s, expected, r);
    text_close(s);
  }

  empty_file(out_file);
  TextStream* w = text_fdopen(dup(out_file), 'w');
  FUZZ_CHECK(w != nullptr);
  const std::string written = write_in_pieces(w, raw, sizes, as_is);
  FUZZ_CHECK(text_close(w));
  FUZZ_CHECK(file_bytes(out_file) == written);

  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  FUZZ_CHECK(full >= 0);
  TextStream* f = text_fdopen(full, 'w');
  FUZZ_CHECK(f != nullptr);
  write_in_pieces(f, raw, sizes, as_is);
  FUZZ_CHECK(text_close(f) == raw.empty());
  return 0;
}

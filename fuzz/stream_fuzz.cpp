// The text streams: reading in pieces (0x0D dropped, 0x1A ending the input,
// lines longer than a read or a block) and writing (0x0A as 0x0D 0x0A).
//
// Input: two read limits and two hold-backs (cycled: how much of each peeked
// line is left for the next peek), how the input arrives (1: a file, or
// packets of two sizes, 2 + 2), a run to stretch it with (see stretch), then
// the bytes of the input.
//
// Properties:
// - each peek delivers exactly the next bytes of what the stream must deliver
//   (the input without 0x0D, up to its first 0x1A): up to and including the
//   next 0x0A, at most the limit asked for, fewer only at the end; the bytes
//   left unconsumed come again at the next peek; the end comes once all is
//   consumed, and reading reports no error;
// - writing the input in pieces gives every byte in order, each 0x0A as
//   0x0D 0x0A, and closes without an error;
// - writing to a full device fails and says so on closing, whenever there
//   was something to write.
#include <fcntl.h>

#include "fuzz_support.h"
#include "textstream.h"

using namespace kwz;
using namespace kwz_fuzz;

namespace {

int out_file = -1;

void check_reading(TextStream* s, const std::string& expected, const std::size_t limits[2],
                   const std::size_t holds[2]) {
  std::size_t pos = 0;
  std::size_t nl = expected.find('\n');
  for (std::size_t i = 0;; ++i) {
    const std::size_t max = limits[i % 2];
    const unsigned char* line = nullptr;
    const std::size_t n = text_peek_line(s, &line, max);
    const std::size_t rest = expected.size() - pos;
    std::size_t want = rest < max ? rest : max;
    if (nl != std::string::npos && nl < pos) nl = expected.find('\n', pos);
    if (nl != std::string::npos && nl - pos + 1 < want) want = nl - pos + 1;
    FUZZ_CHECK(n == want);
    if (n == 0) break;
    FUZZ_CHECK(std::memcmp(line, expected.data() + pos, n) == 0);
    const std::size_t hold = holds[i % 2];
    const std::size_t take = n > hold ? n - hold : 1;
    text_consume(s, take);
    pos += take;
  }
  FUZZ_CHECK(pos == expected.size());
  FUZZ_CHECK(!text_input_error(s));
}

void write_in_pieces(TextStream* s, const std::string& data, const std::size_t sizes[2]) {
  for (std::size_t at = 0, i = 0; at < data.size(); ++i) {
    std::size_t k = sizes[i % 2] < data.size() - at ? sizes[i % 2] : data.size() - at;
    text_write(s, data.data() + at, k);
    at += k;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  out_file = memory_file("kwz-fuzz-out");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  std::size_t limits[2], holds[2];
  for (std::size_t& m : limits) m = 1 + in.u16() % TEXT_LINE_MAX;
  for (std::size_t& h : holds) h = in.u8();
  const bool packets = in.u8() & 1;
  const std::size_t sizes[2] = {1 + std::size_t{in.u16()}, 1 + std::size_t{in.u16()}};
  const std::string raw = stretch(in, TEXT_LINE_MAX, 1 << 18);
  const std::string expected = text_read_view(raw);

  if (packets) {
    PacketReader reader(raw, {sizes[0], sizes[1]});
    TextStream* s = text_fdopen(reader.fd, 'r');
    FUZZ_CHECK(s != nullptr);
    check_reading(s, expected, limits, holds);
    text_close(s);
    reader.finish();
  } else {
    TextStream* s = text_fdopen(memory_reader(raw), 'r');
    FUZZ_CHECK(s != nullptr);
    check_reading(s, expected, limits, holds);
    text_close(s);
  }

  empty_file(out_file);
  TextStream* w = text_fdopen(dup(out_file), 'w');
  FUZZ_CHECK(w != nullptr);
  write_in_pieces(w, raw, sizes);
  FUZZ_CHECK(text_close(w));
  FUZZ_CHECK(file_bytes(out_file) == text_write_view(raw));

  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  FUZZ_CHECK(full >= 0);
  TextStream* f = text_fdopen(full, 'w');
  FUZZ_CHECK(f != nullptr);
  write_in_pieces(f, raw, sizes);
  FUZZ_CHECK(text_close(f) == raw.empty());
  return 0;
}

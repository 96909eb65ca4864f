// Every kernel level this processor runs against the plain kernel, byte for
// byte.
//
// Input: the WidthFlags word (2 bytes), the TransformFlags bits (1), the class
// before the piece (1), where the piece is cut (2), how many times the line
// is repeated (1), then the line.
//
// Properties, at each level that runs here, against the plain kernel:
// - convert_piece over the line as a whole line, from the class given, gives
//   the same bytes, consumes as much, reports the same fault and hands on
//   the same class;
// - so does the line cut short as a piece that does not end the line (what
//   it holds back included), and the same bytes as a piece that does;
// - convert_width gives the same string and the same result;
// - transform_piece gives the same bytes and length on the converted line
//   and on the raw bytes.
#include "fuzz_support.h"
#include "kwz/convert.h"

using namespace kwz;
using namespace kwz_fuzz;

namespace {

using Bytes = std::vector<unsigned char>;

struct Outcome {
  Bytes bytes;
  std::size_t consumed;
  bool malformed;
  std::uint8_t prev_class;
  bool operator==(const Outcome& o) const {
    return bytes == o.bytes && consumed == o.consumed && malformed == o.malformed &&
           prev_class == o.prev_class;
  }
};

Outcome piece(const Bytes& in, std::size_t n, WidthFlags flags, std::uint8_t prev, bool line_ends) {
  // Exactly the room the contract asks for, never a null pointer.
  Bytes src(n > 0 ? n : 1);
  if (n > 0) std::memcpy(src.data(), in.data(), n);
  Bytes out(n > 0 ? 2 * n : 1);
  const PieceResult r = convert_piece(out.data(), src.data(), n, flags, &prev, line_ends);
  FUZZ_CHECK(r.written <= 2 * n && r.consumed <= n);
  out.resize(r.written);
  return {out, r.consumed, r.malformed, prev};
}

Outcome terminated(const Bytes& in, WidthFlags flags) {
  Bytes src(in);
  src.push_back(0);
  const std::size_t n = std::strlen(reinterpret_cast<const char*>(src.data()));
  Bytes out(2 * n + 1);
  const unsigned char* r = convert_width(out.data(), src.data(), flags);
  FUZZ_CHECK(r == nullptr || r == out.data());
  out.resize(std::strlen(reinterpret_cast<const char*>(out.data())));
  return {out, n, r == nullptr, 0};
}

Outcome transformed(Bytes bytes, TransformFlags flags) {
  const std::size_t n = transform_piece(bytes.data(), bytes.size(), flags);
  FUZZ_CHECK(n + 1 >= bytes.size() && n <= bytes.size());
  bytes.resize(n);
  return {bytes, n, false, 0};
}

// Everything the properties compare, at the level in use.
struct Run {
  Outcome whole, cut_open, cut_closed, width, transformed, transformed_raw;
  bool operator==(const Run& o) const {
    return whole == o.whole && cut_open == o.cut_open && cut_closed == o.cut_closed &&
           width == o.width && transformed == o.transformed && transformed_raw == o.transformed_raw;
  }
};

Run run(const Bytes& line, WidthFlags flags, TransformFlags tf, std::uint8_t prev,
        std::size_t cut) {
  Run r;
  r.whole = piece(line, line.size(), flags, prev, true);
  r.cut_open = piece(line, cut, flags, prev, false);
  r.cut_closed = piece(line, cut, flags, prev, true);
  r.width = terminated(line, flags);
  r.transformed = transformed(r.whole.bytes, tf);
  r.transformed_raw = transformed(line, tf);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  const WidthFlags flags = in.u16();
  const auto tf = static_cast<TransformFlags>(in.u8() & 0x3F);
  const auto prev = static_cast<std::uint8_t>(in.u8() % 5);
  const std::size_t cut_at = in.u16();
  const int times = 1 + in.u8() % 8;
  const std::string raw = in.rest();
  Bytes line;
  for (int k = 0; k < times; ++k) line.insert(line.end(), raw.begin(), raw.end());
  const std::size_t cut = line.empty() ? 0 : cut_at % (line.size() + 1);

  FUZZ_CHECK(force_simd_level(SIMD_PLAIN));
  const Run plain = run(line, flags, tf, prev, cut);
  for (SimdLevel level : {SIMD_SSE2, SIMD_AVX2, SIMD_NEON}) {
    if (!force_simd_level(level)) continue;
    FUZZ_CHECK(run(line, flags, tf, prev, cut) == plain);
  }
  FUZZ_CHECK(force_simd_level(best_simd_level()));
  return 0;
}

// Shift JIS byte classes as the tests state them, apart from the converter's
// own class table, and the converter called on buffers of exactly the sizes
// its interface promises, so that the sanitizers see any access beyond them.
#ifndef KWZ_TEST_SJIS_BYTES_H
#define KWZ_TEST_SJIS_BYTES_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kwz/convert.h"

namespace kwz_test {

// The first byte of a double-byte character: 0x81-0x9F, 0xE0-0xFC.
inline bool is_lead(int b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// A second byte that makes a valid pair: 0x40-0x7E, 0x80-0xFC.
inline bool is_trail(int b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

// A half-width katakana letter, ｦ-ｯ and ｱ-ﾝ (0xA6-0xAF, 0xB1-0xDD): not the
// prolonged sound mark 0xB0, nor the voicing marks, nor the punctuation.
inline bool is_half_letter(int b) { return (b >= 0xA6 && b <= 0xAF) || (b >= 0xB1 && b <= 0xDD); }

// What convert_piece made of a piece.
struct Piece {
  std::string out;      // the bytes written (as far as the buffer held them)
  std::size_t written;  // as it returned: at most twice the input's size
  std::size_t consumed;
  bool malformed;
  std::uint8_t prev;  // the context class it handed on
};

// convert_piece on `in`, held in a buffer of exactly its size, writing into
// one of exactly twice that.
inline Piece convert_exact(const std::string& in, kwz::WidthFlags flags,
                           std::uint8_t prev = kwz::CLS_SINGLE, bool line_ends = true) {
  const std::vector<unsigned char> src(in.begin(), in.end());
  std::vector<unsigned char> dst(2 * in.size());
  const kwz::PieceResult r =
      kwz::convert_piece(dst.data(), src.data(), src.size(), flags, &prev, line_ends);
  const std::size_t n = std::min(r.written, dst.size());
  return {std::string(dst.begin(), dst.begin() + static_cast<std::ptrdiff_t>(n)), r.written,
          r.consumed, r.malformed, prev};
}

// What transform_piece left: the whole buffer, and the length it returned.
struct Transformed {
  std::string bytes;
  std::size_t length;
};

// transform_piece on `in`, in place in a buffer that ends exactly where `in`
// does; `in` starts `offset` bytes into it (to try every alignment).
inline Transformed transform_exact(const std::string& in, kwz::TransformFlags flags,
                                   std::size_t offset = 0) {
  std::vector<unsigned char> buf(offset + in.size());
  if (!in.empty()) std::memcpy(buf.data() + offset, in.data(), in.size());
  const std::size_t n = kwz::transform_piece(buf.data() + offset, in.size(), flags);
  return {std::string(buf.begin() + static_cast<std::ptrdiff_t>(offset), buf.end()), n};
}

}  // namespace kwz_test

#endif

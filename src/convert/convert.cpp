// The converter's entry points: each goes to the kernel in use.
#include <cstring>

#include "kernels.h"

namespace kwz {

PieceResult convert_piece(unsigned char* out, const unsigned char* in, std::size_t n,
                          WidthFlags flags, std::uint8_t* prev_class, bool line_ends) {
  return active_kernel().convert_piece(out, in, n, flags, prev_class, line_ends);
}

unsigned char* convert_width(unsigned char* out, const unsigned char* in, WidthFlags flags) {
  // The string is the whole line; its terminator is the end that a final
  // lead byte or letter meets.
  std::uint8_t prev_class = CLS_SINGLE;
  const std::size_t n = std::strlen(reinterpret_cast<const char*>(in));
  const PieceResult r = convert_piece(out, in, n, flags, &prev_class, true);
  out[r.written] = 0;
  return r.malformed ? nullptr : out;
}

std::size_t transform_piece(unsigned char* line, std::size_t n, TransformFlags flags) {
  return active_kernel().transform_piece(line, n, flags);
}

unsigned char* transform_line(unsigned char* line, TransformFlags flags) {
  const std::size_t n = std::strlen(reinterpret_cast<char*>(line));
  line[transform_piece(line, n, flags)] = 0;
  return line;
}

}  // namespace kwz

// Placeholder: copies every byte until the width rules land.
#include "kwz/convert.h"

#include <cstring>

namespace kwz {

PieceResult convert_piece(unsigned char* out, const unsigned char* in,
                          std::size_t n, WidthFlags, std::uint8_t*, bool) {
  std::memcpy(out, in, n);
  return {n, n, false};
}

unsigned char* convert_width(unsigned char* out, const unsigned char* in,
                             WidthFlags flags) {
  std::uint8_t prev_class = CLS_SINGLE;
  const std::size_t n = std::strlen(reinterpret_cast<const char*>(in));
  const PieceResult r = convert_piece(out, in, n, flags, &prev_class, true);
  out[r.written] = 0;
  return r.malformed ? nullptr : out;
}

}  // namespace kwz

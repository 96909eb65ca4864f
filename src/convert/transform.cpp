// Placeholder until the transforms land.
#include "kwz/convert.h"

namespace kwz {

std::size_t transform_piece(unsigned char*, std::size_t n, TransformFlags) {
  return n;
}

unsigned char* transform_line(unsigned char* line, TransformFlags) {
  return line;
}

}  // namespace kwz

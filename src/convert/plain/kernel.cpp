// The plain kernel: the walks with no runs of their own, no vector code.
// Built on every machine; every other kernel must give its bytes.
#include "kernels.h"
#include "transform_walk.h"
#include "walk.h"

namespace kwz {
namespace plain {

namespace {

PieceResult convert_piece(unsigned char* out, const unsigned char* in, std::size_t n,
                          WidthFlags flags, std::uint8_t* prev_class, bool line_ends) {
  return walk<PlainRuns>(out, in, n, flags, prev_class, line_ends);
}

}  // namespace

const Kernel kernel = {SIMD_PLAIN, convert_piece, transform_walk};

}  // namespace plain
}  // namespace kwz

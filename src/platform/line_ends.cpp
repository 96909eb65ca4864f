// The line-end kernel of the level in use.
#include "line_ends.h"

#include "kwz/convert.h"

namespace kwz {

const LineEnds& line_ends() {
#if defined(KWZ_SIMD_AVX2)
  if (simd_level() == SIMD_AVX2) return avx2::line_ends;
#endif
#if defined(KWZ_SIMD_SSE2)
  if (simd_level() == SIMD_SSE2) return sse2::line_ends;
#endif
  return plain::line_ends;
}

}  // namespace kwz

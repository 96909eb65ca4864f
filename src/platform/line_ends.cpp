// The line-end kernel of the level in use.
#include "line_ends.h"

#include "kwz/convert.h"

namespace kwz {

const LineEnds& line_ends() {
#if defined(KWZ_SIMD_SSE2)
  // AVX2 adds nothing here that the SSE2 kernel lacks.
  if (simd_level() == SIMD_SSE2 || simd_level() == SIMD_AVX2) return sse2::line_ends;
#endif
  return plain::line_ends;
}

}  // namespace kwz

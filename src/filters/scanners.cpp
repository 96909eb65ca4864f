// The scanners of the level in use.
#include "scanners.h"

#include "kwz/convert.h"

namespace kwz {

const Scanners& scanners() {
#if defined(KWZ_SIMD_AVX2)
  if (simd_level() == SIMD_AVX2) return avx2::scanners;
#endif
#if defined(KWZ_SIMD_SSE2)
  if (simd_level() == SIMD_SSE2 || simd_level() == SIMD_AVX2) return sse2::scanners;
#endif
  return plain::scanners;
}

}  // namespace kwz

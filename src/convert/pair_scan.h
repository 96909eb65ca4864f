// The pair masks of simd.h under the names that the inspection scans use,
// until those scans have kernels of their own.
#ifndef KWZ_PAIR_SCAN_H
#define KWZ_PAIR_SCAN_H

#include "simd.h"

#if defined(KWZ_SIMD_SSE2)
#define KWZ_PAIR_SCAN 1

namespace kwz {
using sse2::lead_trail_bits;
using sse2::pair_masks;
}  // namespace kwz
#endif

#endif

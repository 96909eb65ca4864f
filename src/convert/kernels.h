// The converter's kernels, one for each instruction set built, and the one
// in use.  Each kernel converts and transforms exactly as the plain one does;
// the tests and a fuzz target check that byte for byte.
#ifndef KWZ_KERNELS_H
#define KWZ_KERNELS_H

#include <cstddef>
#include <cstdint>

#include "kwz/convert.h"

namespace kwz {

struct Kernel {
  SimdLevel level;
  PieceResult (*convert_piece)(unsigned char* out, const unsigned char* in, std::size_t n,
                               WidthFlags flags, std::uint8_t* prev_class, bool line_ends);
  std::size_t (*transform_piece)(unsigned char* line, std::size_t n, TransformFlags flags);
};

// The kernel that the converter uses: the best the processor runs among
// those built, chosen once, unless a level was forced.
const Kernel& active_kernel();

namespace plain {
extern const Kernel kernel;  // plain/kernel.cpp: always built
}

#if defined(KWZ_SIMD_SSE2)
namespace sse2 {
extern const Kernel kernel;  // sse2/kernel.cpp
std::size_t transform_piece(unsigned char* line, std::size_t n, TransformFlags flags);
}  // namespace sse2
#endif

#if defined(KWZ_SIMD_AVX2)
namespace avx2 {
extern const Kernel kernel;  // avx2/kernel.cpp
}
#endif

#if defined(KWZ_SIMD_NEON)
namespace neon {
extern const Kernel kernel;  // neon/kernel.cpp
}
#endif

}  // namespace kwz

#endif

// The filters' scans over many bytes at a time, one kernel for each
// instruction set built: the level is the converter's choice
// (kwz/convert.h), made once.  Every kernel gives the plain one's results.
#ifndef KWZ_SCANNERS_H
#define KWZ_SCANNERS_H

#include <cstddef>
#include <cstdint>

#include "simd.h"

namespace kwz {

struct Scanners {
  // The number of 0x0A among the `n` bytes at `p`.
  std::uint32_t (*count_newlines)(const unsigned char* p, std::size_t n);
  // The first byte from `p` on, before `end`, that is 0x0A or 0x00; `end`
  // when there is none.
  const unsigned char* (*find_stop)(const unsigned char* p, const unsigned char* end);
  // The same, or a possible lead byte.
  const unsigned char* (*find_stop_or_lead)(const unsigned char* p, const unsigned char* end);
  // The pair masks of the 64 bytes at `p`.
  PairMasks (*pair_masks)(const unsigned char* p);
  // Whether no lead byte among the `n` bytes at `p`, whole lines, lacks its
  // valid trail byte; sets `*newlines` to the number of 0x0A among them when
  // none does, unless `newlines` is null.
  bool (*well_formed_lines)(const unsigned char* p, std::size_t n, std::uint32_t* newlines);
};

// The kernel of the level in use.
const Scanners& scanners();

namespace plain {
extern const Scanners scanners;
}
#if defined(KWZ_SIMD_SSE2)
namespace sse2 {
extern const Scanners scanners;
}
#endif
#if defined(KWZ_SIMD_AVX2)
namespace avx2 {
extern const Scanners scanners;
}
#endif

// well_formed_lines by the pair masks and the count of a kernel.
template <PairMasks (*masks)(const unsigned char*),
          std::uint32_t (*count)(const unsigned char*, std::size_t)>
bool well_formed_by_masks(const unsigned char* p, std::size_t n, std::uint32_t* newlines) {
  if (!no_malformed_pair<masks>(p, n)) return false;
  if (newlines) *newlines = count(p, n);
  return true;
}

// find_stop and find_stop_or_lead (`lead`) one byte at a time: what the
// kernels leave at the end.
template <bool lead>
const unsigned char* find_bytewise(const unsigned char* p, const unsigned char* end) {
  for (; p < end; ++p) {
    if (*p == 0x0A || *p == 0x00 || (lead && LeadBytes.has(*p))) return p;
  }
  return end;
}

}  // namespace kwz

#endif

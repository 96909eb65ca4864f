// The line ends with AVX2: the check of CR LF form 32 bytes at a time; the
// copies as the SSE2 kernel makes them.
#include "line_ends.h"
#include "simd.h"

namespace kwz {
namespace avx2 {

namespace {

// 32 pairs in a step, four steps in a row, as the SSE2 kernel takes sixteen.
KWZ_AVX2 bool crlf_form(const unsigned char* p, std::size_t n) {
  if (!crlf_ends(p, n)) return false;
  if (n == 0) return true;
  std::size_t i = 1;
  const __m256i lf = _mm256_set1_epi8(0x0A);
  const __m256i cr = _mm256_set1_epi8(0x0D);
  const auto stray_at = [p, lf, cr](std::size_t k) KWZ_AVX2 {
    return _mm256_xor_si256(_mm256_cmpeq_epi8(load(p + k), lf),
                            _mm256_cmpeq_epi8(load(p + k - 1), cr));
  };
  __m256i strays = _mm256_setzero_si256();
  // Text not in CR LF form shows it at its first line end: the check is
  // given up there, looked at every 512 bytes.
  for (; n - i >= 128; i += 128) {
    strays = _mm256_or_si256(strays,
                             _mm256_or_si256(_mm256_or_si256(stray_at(i), stray_at(i + 32)),
                                             _mm256_or_si256(stray_at(i + 64), stray_at(i + 96))));
    if (i % 512 == 1 && _mm256_movemask_epi8(strays) != 0) return false;
  }
  for (; n - i >= 32; i += 32) strays = _mm256_or_si256(strays, stray_at(i));
  return _mm256_movemask_epi8(strays) == 0 && crlf_pairs_from(p, n, i);
}

std::size_t drop_cr(unsigned char* dst, const unsigned char* src, std::size_t n) {
  return sse2::line_ends.drop_cr(dst, src, n);
}

std::size_t expand_lf(unsigned char* dst, const unsigned char* src, std::size_t n) {
  return sse2::line_ends.expand_lf(dst, src, n);
}

}  // namespace

const LineEnds line_ends = {drop_cr, expand_lf, crlf_form};

}  // namespace avx2
}  // namespace kwz

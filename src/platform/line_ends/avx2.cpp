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

// crlf_form with the search for 0x1A in the same steps.  Bytes not in CR LF
// form or that hold a 0x1A (the rare cases) are searched and checked apart.
KWZ_AVX2 std::size_t eof_and_crlf(const unsigned char* p, std::size_t n, bool* crlf) {
  if (n <= 128 || p[0] == 0x0A || p[0] == 0x1A || p[n - 1] == 0x0D) {
    return eof_then_crlf<crlf_form>(p, n, crlf);
  }
  const __m256i lf = _mm256_set1_epi8(0x0A);
  const __m256i cr = _mm256_set1_epi8(0x0D);
  const __m256i eof = _mm256_set1_epi8(0x1A);
  // A stray line end or a 0x1A in the 32 bytes at `k`.
  const auto stop_at = [p, lf, cr, eof](std::size_t k) KWZ_AVX2 {
    const __m256i v = load(p + k);
    return _mm256_or_si256(
        _mm256_xor_si256(_mm256_cmpeq_epi8(v, lf), _mm256_cmpeq_epi8(load(p + k - 1), cr)),
        _mm256_cmpeq_epi8(v, eof));
  };
  __m256i stops = _mm256_setzero_si256();
  std::size_t i = 1;
  for (; n - i >= 128; i += 128) {
    stops =
        _mm256_or_si256(stops, _mm256_or_si256(_mm256_or_si256(stop_at(i), stop_at(i + 32)),
                                               _mm256_or_si256(stop_at(i + 64), stop_at(i + 96))));
    if (i % 512 == 1 && _mm256_movemask_epi8(stops) != 0)
      return eof_then_crlf<crlf_form>(p, n, crlf);
  }
  for (; n - i >= 32; i += 32) stops = _mm256_or_si256(stops, stop_at(i));
  // The last bytes in one step that ends with them.
  stops = _mm256_or_si256(stops, stop_at(n - 32));
  if (_mm256_movemask_epi8(stops) != 0) return eof_then_crlf<crlf_form>(p, n, crlf);
  *crlf = true;
  return n;
}

std::size_t drop_cr(unsigned char* dst, const unsigned char* src, std::size_t n) {
  return sse2::line_ends.drop_cr(dst, src, n);
}

std::size_t expand_lf(unsigned char* dst, const unsigned char* src, std::size_t n) {
  return sse2::line_ends.expand_lf(dst, src, n);
}

}  // namespace

const LineEnds line_ends = {drop_cr, expand_lf, crlf_form, eof_and_crlf};

}  // namespace avx2
}  // namespace kwz

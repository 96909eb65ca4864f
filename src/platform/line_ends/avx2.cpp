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

// crlf_form with the search for 0x1A and the count of 0x0A in the same
// steps.  Bytes not in CR LF form or that hold a 0x1A (the rare cases) are
// searched and checked apart, and not counted.
KWZ_AVX2 std::size_t eof_and_crlf(const unsigned char* p, std::size_t n, bool* crlf,
                                  std::uint32_t* newlines) {
  if (n <= 128 || p[0] == 0x0A || p[0] == 0x1A || p[n - 1] == 0x0D) {
    return eof_then_crlf<crlf_form>(p, n, crlf, newlines);
  }
  const __m256i lf = _mm256_set1_epi8(0x0A);
  const __m256i cr = _mm256_set1_epi8(0x0D);
  const __m256i eof = _mm256_set1_epi8(0x1A);
  // The 0x0A among the 32 bytes at `k`; a stray line end or a 0x1A among them.
  struct Step {
    __m256i lf, stop;
  };
  const auto step_at = [p, lf, cr, eof](std::size_t k) KWZ_AVX2 {
    const __m256i v = load(p + k);
    const __m256i at_lf = _mm256_cmpeq_epi8(v, lf);
    return Step{at_lf,
                _mm256_or_si256(_mm256_xor_si256(at_lf, _mm256_cmpeq_epi8(load(p + k - 1), cr)),
                                _mm256_cmpeq_epi8(v, eof))};
  };
  __m256i stops = _mm256_setzero_si256();
  std::uint32_t count = 0;
  std::size_t i = 1;
  while (n - i >= 128) {
    // A step adds at most 4 to a lane of the tally, so 63 steps fit.
    const std::size_t steps = (n - i) / 128 < 63 ? (n - i) / 128 : 63;
    const std::size_t end = i + 128 * steps;
    __m256i tally = _mm256_setzero_si256();
    for (; i < end; i += 128) {
      const Step a = step_at(i), b = step_at(i + 32), c = step_at(i + 64), d = step_at(i + 96);
      stops = _mm256_or_si256(
          stops, _mm256_or_si256(_mm256_or_si256(a.stop, b.stop), _mm256_or_si256(c.stop, d.stop)));
      tally = _mm256_sub_epi8(
          tally, _mm256_add_epi8(_mm256_add_epi8(a.lf, b.lf), _mm256_add_epi8(c.lf, d.lf)));
      // Text not in CR LF form shows it at its first line end: the check is
      // given up there, looked at every 512 bytes.
      if (i % 512 == 1 && _mm256_movemask_epi8(stops) != 0)
        return eof_then_crlf<crlf_form>(p, n, crlf, newlines);
    }
    count += lane_sum(tally);
  }
  for (; n - i >= 32; i += 32) {
    const Step a = step_at(i);
    stops = _mm256_or_si256(stops, a.stop);
    count += static_cast<std::uint32_t>(__builtin_popcount(bits_of(a.lf)));
  }
  // The last bytes in one step that ends with them, its line ends counted
  // from i on.
  const Step last = step_at(n - 32);
  stops = _mm256_or_si256(stops, last.stop);
  if (_mm256_movemask_epi8(stops) != 0) return eof_then_crlf<crlf_form>(p, n, crlf, newlines);
  if (n > i)
    count += static_cast<std::uint32_t>(__builtin_popcount(bits_of(last.lf) >> (32 - (n - i))));
  *crlf = true;
  *newlines = count;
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

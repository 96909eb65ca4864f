// The line ends with SSE2, sixteen bytes at a time, then as the plain code.
#include <emmintrin.h>

#include "line_ends.h"

namespace kwz {
namespace sse2 {

namespace {

__m128i load16(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

void store16(unsigned char* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Bit i set where byte i of `v` equals `b`.
unsigned marks16(__m128i v, unsigned char b) {
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(b)))));
}

// Sixteen bytes at a time, as drop_cr_words takes eight.
std::size_t drop_cr(unsigned char* dst, const unsigned char* src, std::size_t n) {
  unsigned char* w = dst;
  std::size_t i = 0;
  for (; i + 33 <= n; i += 16) {
    const __m128i v = load16(src + i);
    const unsigned cr = marks16(v, 0x0D);
    if ((cr & (cr - 1)) != 0) {
      for (std::size_t k = i; k < i + 16; ++k) {
        *w = src[k];
        w += src[k] != 0x0D;
      }
      continue;
    }
    const std::size_t k = static_cast<std::size_t>(__builtin_ctz(cr | 1u << 16));
    store16(w, v);
    store16(w + k, load16(src + i + k + 1));
    w += 16 - (cr != 0);
  }
  return drop_cr_words(w, src, n, i) - dst;
}

// Sixteen bytes at a time, as expand_lf_words takes eight.
std::size_t expand_lf(unsigned char* dst, const unsigned char* src, std::size_t n) {
  unsigned char* w = dst;
  std::size_t i = 0;
  for (; i + 32 <= n; i += 16) {
    const __m128i v = load16(src + i);
    const unsigned lf = marks16(v, 0x0A);
    if ((lf & (lf - 1)) != 0) {
      for (std::size_t k = i; k < i + 16; ++k) {
        *w = 0x0D;
        w += src[k] == 0x0A;
        *w++ = src[k];
      }
      continue;
    }
    const std::size_t k = static_cast<std::size_t>(__builtin_ctz(lf | 1u << 16));
    store16(w, v);
    w[k] = 0x0D;
    store16(w + k + 1, load16(src + i + k));
    w += 16 + (lf != 0);
  }
  return expand_lf_words(w, src, n, i) - dst;
}

// Sixteen pairs in a step, four steps in a row.
bool crlf_form(const unsigned char* p, std::size_t n) {
  if (!crlf_ends(p, n)) return false;
  if (n == 0) return true;
  std::size_t i = 1;
  const __m128i lf = _mm_set1_epi8(0x0A);
  const __m128i cr = _mm_set1_epi8(0x0D);
  const auto stray_at = [p, lf, cr](std::size_t k) {
    return _mm_xor_si128(_mm_cmpeq_epi8(load16(p + k), lf), _mm_cmpeq_epi8(load16(p + k - 1), cr));
  };
  __m128i strays = _mm_setzero_si128();
  // Text not in CR LF form shows it at its first line end: the check is
  // given up there, looked at every 256 bytes.
  for (; n - i >= 64; i += 64) {
    strays = _mm_or_si128(strays, _mm_or_si128(_mm_or_si128(stray_at(i), stray_at(i + 16)),
                                               _mm_or_si128(stray_at(i + 32), stray_at(i + 48))));
    if (i % 256 == 1 && _mm_movemask_epi8(strays) != 0) return false;
  }
  for (; n - i >= 16; i += 16) strays = _mm_or_si128(strays, stray_at(i));
  return _mm_movemask_epi8(strays) == 0 && crlf_pairs_from(p, n, i);
}

}  // namespace

const LineEnds line_ends = {drop_cr, expand_lf, crlf_form, eof_then_crlf<crlf_form>};

}  // namespace sse2
}  // namespace kwz

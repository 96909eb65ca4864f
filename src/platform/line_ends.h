// The line-end code of the text streams, one kernel for each instruction set
// built: the level is the converter's choice (kwz/convert.h), made once.
// Every kernel gives the plain one's results; the plain code, eight bytes at
// a time, is here, and the vector kernels end with it.
#ifndef KWZ_LINE_ENDS_H
#define KWZ_LINE_ENDS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bytewords.h"

namespace kwz {

struct LineEnds {
  // Copies the `n` bytes at `src` to `dst` without their carriage returns and
  // returns the count written.  `dst` needs 16 bytes of room beyond the result.
  std::size_t (*drop_cr)(unsigned char* dst, const unsigned char* src, std::size_t n);
  // Copies the `n` bytes at `src` to `dst` with every 0x0A written as 0x0D
  // 0x0A and returns the count written (at most 2 * n); `dst` needs 18 bytes
  // of room beyond the result.
  std::size_t (*expand_lf)(unsigned char* dst, const unsigned char* src, std::size_t n);
  // True when the `n` bytes at `p` are in CR LF form: each 0x0D is followed
  // by a 0x0A and each 0x0A follows a 0x0D.
  bool (*crlf_form)(const unsigned char* p, std::size_t n);
  // Where the first 0x1A stands among the `n` bytes at `p` (`n` when there
  // is none); sets `*crlf` to whether the bytes before it are in CR LF form,
  // and `*newlines` to the number of 0x0A among them when they are and the
  // kernel counts them, else to UNCOUNTED.  What a read needs to know, in
  // one pass where a kernel can.
  std::size_t (*eof_and_crlf)(const unsigned char* p, std::size_t n, bool* crlf,
                              std::uint32_t* newlines);
};

constexpr std::uint32_t UNCOUNTED = 0xFFFFFFFF;

// The kernel of the level in use.
const LineEnds& line_ends();

namespace plain {
extern const LineEnds line_ends;
}
#if defined(KWZ_SIMD_SSE2)
namespace sse2 {
extern const LineEnds line_ends;
}
#endif
#if defined(KWZ_SIMD_AVX2)
namespace avx2 {
extern const LineEnds line_ends;
}
#endif

// drop_cr from byte `i` of `src` on, writing at `w`; returns where it ended.
// Eight bytes at a time: with no carriage return or one (the usual case: one
// CR LF every few dozen bytes) the word is copied in two overlapping stores
// without a branch, with more byte by byte.
inline unsigned char* drop_cr_words(unsigned char* w, const unsigned char* src, std::size_t n,
                                    std::size_t i) {
  for (; i + 17 <= n; i += 8) {
    const std::uint64_t v = load8(src + i);
    const std::uint64_t cr = bytes_equal(v, 0x0D);
    if ((cr & (cr - 1)) != 0) {
      for (std::size_t k = i; k < i + 8; ++k) {
        *w = src[k];
        w += src[k] != 0x0D;
      }
      continue;
    }
    // The bytes before the CR, then those after it over the CR.
    const std::size_t k = marked_byte(cr);
    store8(w, v);
    store8(w + k, load8(src + i + k + 1));
    w += 8 - (cr != 0);
  }
  for (; i < n; ++i) {
    *w = src[i];
    w += src[i] != 0x0D;
  }
  return w;
}

// expand_lf from byte `i` of `src` on, in the same manner.
inline unsigned char* expand_lf_words(unsigned char* w, const unsigned char* src, std::size_t n,
                                      std::size_t i) {
  for (; i + 16 <= n; i += 8) {
    const std::uint64_t v = load8(src + i);
    const std::uint64_t lf = bytes_equal(v, 0x0A);
    if ((lf & (lf - 1)) != 0) {
      for (std::size_t k = i; k < i + 8; ++k) {
        *w = 0x0D;
        w += src[k] == 0x0A;
        *w++ = src[k];
      }
      continue;
    }
    // The bytes before the LF, a CR, then the LF and those after it.
    const std::size_t k = marked_byte(lf);
    store8(w, v);
    w[k] = 0x0D;
    store8(w + k + 1, load8(src + i + k));
    w += 8 + (lf != 0);
  }
  for (; i < n; ++i) {
    *w = 0x0D;
    w += src[i] == 0x0A;
    *w++ = src[i];
  }
  return w;
}

// Whether every byte of the `n` at `p` from `i` (at least 1) on is a line
// feed exactly when the byte before it is a carriage return; eight at a time.
inline bool crlf_pairs_from(const unsigned char* p, std::size_t n, std::size_t i) {
  std::uint64_t strays = 0;
  for (; n - i >= 8; i += 8)
    strays |= bytes_equal(load8(p + i), 0x0A) ^ bytes_equal(load8(p + i - 1), 0x0D);
  unsigned char stray = 0;
  for (; i < n; ++i) stray |= (p[i] == 0x0A) ^ (p[i - 1] == 0x0D);
  return strays == 0 && stray == 0;
}

// The ends of a block that CR LF form rules out at once: a line feed first,
// a carriage return last.
inline bool crlf_ends(const unsigned char* p, std::size_t n) {
  return n == 0 || (p[0] != 0x0A && p[n - 1] != 0x0D);
}

// eof_and_crlf by a search and then a check of the form (`form`), with no
// count.
template <bool (*form)(const unsigned char*, std::size_t)>
std::size_t eof_then_crlf(const unsigned char* p, std::size_t n, bool* crlf,
                          std::uint32_t* newlines) {
  const void* z = n > 0 ? std::memchr(p, 0x1A, n) : nullptr;
  const std::size_t size =
      z ? static_cast<std::size_t>(static_cast<const unsigned char*>(z) - p) : n;
  *crlf = form(p, size);
  *newlines = UNCOUNTED;
  return size;
}

}  // namespace kwz

#endif

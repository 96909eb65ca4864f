// Eight bytes at a time: tests on a 64-bit word of bytes, so that runs of
// bytes that need nothing are passed over in a few instructions each.
#ifndef KWZ_BYTEWORDS_H
#define KWZ_BYTEWORDS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kwz {

constexpr std::uint64_t WORD_LOW7 = 0x7F7F7F7F7F7F7F7FULL;
constexpr std::uint64_t WORD_ONES = 0x0101010101010101ULL;
constexpr std::uint64_t WORD_HIGHS = 0x8080808080808080ULL;

inline std::uint64_t load8(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline void store8(unsigned char* p, std::uint64_t v) { std::memcpy(p, &v, 8); }

// The top bit of each byte of `v` that equals `b`, and no other bit (exact:
// the sum never carries from one byte into the next).
inline std::uint64_t bytes_equal(std::uint64_t v, unsigned char b) {
  const std::uint64_t x = v ^ (WORD_ONES * b);
  return ~(((x & WORD_LOW7) + WORD_LOW7) | x) & WORD_HIGHS;
}

// The position in memory (0-7) of the byte that `mask`, one of bytes_equal
// with at most one bit set, marks; 8 when `mask` is zero.  Without a branch:
// the sentinel bit stands where a mark of the last byte would.
inline std::size_t marked_byte(std::uint64_t mask) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  const std::size_t pos = static_cast<std::size_t>(__builtin_clzll(mask | 0x80)) >> 3;
#else
  const std::size_t pos = static_cast<std::size_t>(__builtin_ctzll(mask | 1ULL << 63)) >> 3;
#endif
  return pos + (mask == 0);
}

// The position in memory of the first byte that a nonzero `mask` marks.
inline std::size_t first_marked_byte(std::uint64_t mask) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return static_cast<std::size_t>(__builtin_clzll(mask)) >> 3;
#else
  return static_cast<std::size_t>(__builtin_ctzll(mask)) >> 3;
#endif
}

// The position in memory of the last byte that a nonzero `mask` marks.
inline std::size_t last_marked_byte(std::uint64_t mask) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return static_cast<std::size_t>(63 - __builtin_ctzll(mask)) >> 3;
#else
  return static_cast<std::size_t>(63 - __builtin_clzll(mask)) >> 3;
#endif
}

}  // namespace kwz

#endif

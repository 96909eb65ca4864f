// The scanners with plain code: ASCII that stops nothing passed over eight
// bytes at a time, the rest one byte at a time.
#include "bytewords.h"
#include "scanners.h"

namespace kwz {
namespace plain {

namespace {

std::uint32_t count_newlines(const unsigned char* p, std::size_t n) {
  std::uint32_t count = 0;
  std::size_t i = 0;
  // The top bit of each 0x0A, moved down to bit 0 of its byte, and the
  // bytes summed by one multiplication (at most 8: no byte overflows).
  for (; n - i >= 8; i += 8) {
    count += static_cast<std::uint32_t>(((bytes_equal(load8(p + i), 0x0A) >> 7) * WORD_ONES) >> 56);
  }
  for (; i < n; ++i) count += p[i] == 0x0A;
  return count;
}

// True when none of the eight bytes at `p` is 0x0A or 0x00, nor, with
// `lead`, 0x80 or above.
template <bool lead>
bool plain_word(const unsigned char* p) {
  const std::uint64_t v = load8(p);
  return (((lead ? v & WORD_HIGHS : 0) | bytes_equal(v, 0x0A) | bytes_equal(v, 0x00))) == 0;
}

template <bool lead>
const unsigned char* find(const unsigned char* p, const unsigned char* end) {
  while (end - p >= 8 && plain_word<lead>(p)) p += 8;
  return find_bytewise<lead>(p, end);
}

PairMasks pair_masks(const unsigned char* p) {
  PairMasks m = {0, 0, 0, 0};
  for (int i = 0; i < 64; ++i) {
    const unsigned char b = p[i];
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (class_bits(b) == B_LEAD) m.lead |= bit;
    if (!(ByteClasses.v[b] & B_TRAIL_OK)) m.bad_trail |= bit;
    if (b == 0x5C) m.backslash |= bit;
    if (b == 0x00) m.nul |= bit;
  }
  return m;
}

}  // namespace

const Scanners scanners = {count_newlines, find<false>, find<true>, pair_masks,
                           well_formed_by_masks<pair_masks, count_newlines>};

}  // namespace plain
}  // namespace kwz

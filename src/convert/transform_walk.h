// The transforms one character at a time, with plain code: the plain
// kernel's, and what the vector kernels leave at the end of a line.
#ifndef KWZ_TRANSFORM_WALK_H
#define KWZ_TRANSFORM_WALK_H

#include <cstdint>
#include <cstring>

#include "rules.h"

namespace kwz {

// Transforms the `n` bytes at `line`, which start at a character, as
// transform_piece does, and returns what it returns.
inline std::size_t transform_walk(unsigned char* line, std::size_t n, TransformFlags flags) {
  const unsigned char* const cls = ByteClasses.v;
  const bool singles = (flags & (UPPER_HALF | LOWER_HALF)) != 0;
  // One bit for each kind of double-byte character that a set flag changes.
  std::uint32_t work = 0;
  for (unsigned k = 0; k < K_KINDS; ++k) {
    if (transform_changes(k, flags)) work |= 1u << k;
  }

  unsigned char* p = line;
  unsigned char* const end = line + n;
  while (p < end) {
    const unsigned char b = *p;
    if (b < 0x80) {
      if (!singles) {
        // Nothing below 0x80 changes: step over eight bytes at a time.
        while (end - p >= 8) {
          std::uint64_t v;
          std::memcpy(&v, p, 8);
          if (v & 0x8080808080808080ULL) break;
          p += 8;
        }
        while (p < end && *p < 0x80) ++p;
        continue;
      }
      *p++ = transformed_byte(b, flags);
      continue;
    }
    // Double-byte characters one after another stay in this loop.  The
    // converter writes only whole pairs, so the trail byte is not checked.
    // Both bytes are written back, changed or not: a select, not a branch.
    while (end - p >= 2 && (cls[*p] & B_LEAD_BIT)) {
      const unsigned char lead = p[0];
      const unsigned char t = p[1];
      const unsigned group = (cls[lead] >> B_GROUP_SHIFT) & 3;
      const unsigned kind = PairKinds.v[group][t];
      // All ones where the kind changes: kana of both kinds mix in any text,
      // so a branch here would guess wrong all the time.
      const auto keep = static_cast<unsigned char>(((work >> kind) & 1) - 1);
      p[0] = static_cast<unsigned char>((Swaps.lead[kind] & ~keep) | (lead & keep));
      p[1] = static_cast<unsigned char>((Swaps.trail[group][t] & ~keep) | (t & keep));
      p += 2;
    }
    if (p == end) break;
    if (cls[*p] & B_LEAD_BIT) return n - 1;  // the line ends inside the character
    if (*p >= 0x80) ++p;  // 0x80, half-width katakana and symbols, 0xA0, 0xFD-0xFF
  }
  return n;
}

}  // namespace kwz

#endif

// Case and kana-kind transforms, in place on a converted line.  Widths never
// change, so the line keeps its length.
#include <cstdint>
#include <cstring>

#include "kwz/convert.h"
#include "tables.h"

namespace kwz {

std::size_t transform_piece(unsigned char* line, std::size_t n, TransformFlags flags) {
  const unsigned char* const cls = ByteClasses.v;
  const bool upper = (flags & UPPER_HALF) != 0;
  const bool lower = (flags & LOWER_HALF) != 0;
  const bool ascii_kept = !upper && !lower;
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = line[i];
    if (b < 0x80) {
      if (ascii_kept) {
        // Nothing below 0x80 changes: step over eight bytes at a time.
        while (n - i >= 8) {
          std::uint64_t v;
          std::memcpy(&v, line + i, 8);
          if (v & 0x8080808080808080ULL) break;
          i += 8;
        }
        while (i < n && line[i] < 0x80) ++i;
        continue;
      }
      if (lower && b >= 0x41 && b <= 0x5A) {
        line[i] = static_cast<unsigned char>(b + 0x20);
      } else if (upper && b >= 0x61 && b <= 0x7A) {
        line[i] = static_cast<unsigned char>(b - 0x20);
      }
      ++i;
      continue;
    }
    if ((cls[b] & B_CLASS_MASK) != B_LEAD) {
      ++i;  // 0x80, half-width katakana and symbols, 0xA0, 0xFD-0xFF
      continue;
    }
    if (i + 1 == n) return n - 1;  // the line ends inside the character
    // The converter writes only whole pairs, so the trail byte is not checked.
    const unsigned char t = line[i + 1];
    if (b == 0x82) {
      if (t >= 0x60 && t <= 0x79) {
        if (flags & LOWER_FULL) line[i + 1] = static_cast<unsigned char>(t + 0x21);
      } else if (t >= 0x81 && t <= 0x9A) {
        if (flags & UPPER_FULL) line[i + 1] = static_cast<unsigned char>(t - 0x21);
      } else if (t >= 0x9F && t <= 0xF1 && (flags & HIRA_TO_KATA)) {
        // 0x9F-0xDD to 0x40-0x7E, 0xDE-0xF1 to 0x80-0x93: over the hole at 0x7F.
        const unsigned k = t - 0x5Fu;
        line[i] = 0x83;
        line[i + 1] = static_cast<unsigned char>(k > 0x7E ? k + 1 : k);
      }
    } else if (b == 0x83 && t >= 0x40 && t <= 0x93 && (flags & KATA_TO_HIRA)) {
      line[i] = 0x82;
      line[i + 1] = static_cast<unsigned char>((t > 0x7E ? t - 1 : t) + 0x5F);
    }
    i += 2;
  }
  return n;
}

unsigned char* transform_line(unsigned char* line, TransformFlags flags) {
  const std::size_t n = std::strlen(reinterpret_cast<char*>(line));
  line[transform_piece(line, n, flags)] = 0;
  return line;
}

}  // namespace kwz

// Case and kana-kind transforms, in place on a converted line.  Widths never
// change, so the line keeps its length.
#include <cstdint>
#include <cstring>

#include "kwz/convert.h"
#include "tables.h"

namespace kwz {

namespace {

// What a transform makes of a double-byte character of each kind that one
// converts: its new lead byte, and its new trail byte by lead group.
constexpr unsigned char swapped_trail(int group, int t) {
  switch (pair_kind(group, t)) {
    case P_UPPER:
      return static_cast<unsigned char>(t + 0x21);
    case P_LOWER:
      return static_cast<unsigned char>(t - 0x21);
    case P_HIRAGANA: {
      // 0x9F-0xDD to 0x40-0x7E, 0xDE-0xF1 to 0x80-0x93: over the hole at 0x837F.
      const int k = t - 0x5F;
      return static_cast<unsigned char>(k > 0x7E ? k + 1 : k);
    }
    case P_KATAKANA:
      return static_cast<unsigned char>((t > 0x7E ? t - 1 : t) + 0x5F);
    default:
      return static_cast<unsigned char>(t);
  }
}

struct SwapTable {
  unsigned char trail[4][256];
  unsigned char lead[P_KINDS];
};

constexpr SwapTable make_swaps() {
  SwapTable s{};
  for (int g = 0; g < 4; ++g) {
    for (int t = 0; t < 256; ++t) s.trail[g][t] = swapped_trail(g, t);
  }
  for (int k = 0; k < P_KINDS; ++k) s.lead[k] = k == P_HIRAGANA ? 0x83 : 0x82;
  return s;
}

// 4 x 256 trail bytes by lead group and trail; 14 lead bytes by kind.
constexpr SwapTable Swaps = make_swaps();
static_assert(Swaps.trail[1][0x9F] == 0x40 && Swaps.trail[1][0xDD] == 0x7E &&
                  Swaps.trail[1][0xDE] == 0x80 && Swaps.trail[1][0xF1] == 0x93,
              "ぁ ミ ム ん to katakana");
static_assert(Swaps.trail[2][0x7E] == 0xDD && Swaps.trail[2][0x80] == 0xDE &&
                  Swaps.trail[2][0x93] == 0xF1 && Swaps.trail[2][0x94] == 0x94,
              "ミ ム ン to hiragana; ヴ stays");
static_assert(Swaps.trail[1][0x60] == 0x81 && Swaps.trail[1][0x9A] == 0x79, "Ａ to ａ, ｚ to Ｚ");

}  // namespace

std::size_t transform_piece(unsigned char* line, std::size_t n, TransformFlags flags) {
  const unsigned char* const cls = ByteClasses.v;
  const bool upper = (flags & UPPER_HALF) != 0;
  const bool lower = (flags & LOWER_HALF) != 0;
  // One bit for each kind of double-byte character that a set flag changes.
  std::uint32_t work = 0;
  if (flags & LOWER_FULL) work |= 1u << P_UPPER;
  if (flags & UPPER_FULL) work |= 1u << P_LOWER;
  if (flags & HIRA_TO_KATA) work |= 1u << P_HIRAGANA;
  if (flags & KATA_TO_HIRA) work |= 1u << P_KATAKANA;

  unsigned char* p = line;
  unsigned char* const end = line + n;
  while (p < end) {
    const unsigned char b = *p;
    if (b < 0x80) {
      if (!upper && !lower) {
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
      if (lower && b >= 0x41 && b <= 0x5A) {
        *p = static_cast<unsigned char>(b + 0x20);
      } else if (upper && b >= 0x61 && b <= 0x7A) {
        *p = static_cast<unsigned char>(b - 0x20);
      }
      ++p;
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

unsigned char* transform_line(unsigned char* line, TransformFlags flags) {
  const std::size_t n = std::strlen(reinterpret_cast<char*>(line));
  line[transform_piece(line, n, flags)] = 0;
  return line;
}

}  // namespace kwz

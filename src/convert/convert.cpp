// Width conversion of one line: half-width bytes to full-width characters and
// full-width characters to half-width bytes, both in one left-to-right pass.
#include "kwz/convert.h"

#include <cstdint>
#include <cstring>

#include "pair_scan.h"
#include "tables.h"

namespace kwz {

namespace {

// The -e bits that convert bytes below 0x80.
constexpr WidthFlags ASCII_FLAGS = FULL_SYMBOLS | FULL_DIGITS | FULL_ALPHA | FULL_SPACE;
constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;
// Above the pair kinds in the work mask: some flag converts ASCII.
constexpr std::uint32_t ASCII_WORK = 1u << 31;
constexpr std::uint32_t PAIR_WORK = (1u << P_KINDS) - 1;
static_assert((PAIR_WORK & ASCII_WORK) == 0, "the work bits do not overlap");

inline unsigned char* put_byte(unsigned char* q, unsigned char b) {
  *q = b;
  return q + 1;
}

inline unsigned char* put_code(unsigned char* q, unsigned code) {
  q[0] = static_cast<unsigned char>(code >> 8);
  q[1] = static_cast<unsigned char>(code);
  return q + 2;
}

inline unsigned char* put_pair(unsigned char* q, unsigned char lead, unsigned char trail) {
  q[0] = lead;
  q[1] = trail;
  return q + 2;
}

// Writes the half-width form of kana index `index` (a letter, maybe with its
// mark), or the pair as it came when the kana has none.
inline unsigned char* put_half_kana(unsigned char* q, unsigned index, unsigned char lead,
                                    unsigned char trail) {
  const unsigned char e = KanaToHalf[index];
  if (e == 0xFF) return put_pair(q, lead, trail);
  *q++ = static_cast<unsigned char>(0xA6 + (e & 0x3F));
  if (e & 0x80) {
    *q++ = 0xDE;
  } else if (e & 0x40) {
    *q++ = 0xDF;
  }
  return q;
}

// One bit for each kind of double-byte character (P_*) that a set flag may
// convert to half width.
inline std::uint32_t pair_work(WidthFlags f) {
  std::uint32_t w = 0;
  if (f & (HALF_SYMBOLS | HALF_SPACE)) w |= 1u << P_SPACE;
  if (f & (HALF_KANA_SYMBOLS | HALF_KATAKANA | HALF_HIRAGANA)) w |= 1u << P_KANA_CONTEXT;
  if (f & HALF_KANA_SYMBOLS) w |= 1u << P_KANA_FIXED;
  if (f & HALF_SYMBOLS) w |= 1u << P_SYMBOL;
  if (f & HALF_DIGITS) w |= 1u << P_DIGIT;
  if (f & HALF_ALPHA) w |= 1u << P_UPPER | 1u << P_LOWER;
  if (f & HALF_HIRAGANA) w |= 1u << P_HIRAGANA;
  if (f & HALF_KATAKANA) w |= 1u << P_KATAKANA | 1u << P_VU;
  return w;
}

// True when no lead byte among the `n` bytes at `p` lacks its valid trail
// byte.  The bytes must end where a character ends (at a 0x0A, say).
bool well_formed(const unsigned char* p, std::size_t n) {
#if defined(KWZ_PAIR_SCAN)
  std::uint64_t odd = 0;
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const PairMasks m = pair_masks(p + i);
    if (odd_run_ends(m.lead, &odd) & m.bad_trail) return false;
  }
  if (i < n) {
    unsigned char block[64];
    const PairMasks m = pair_masks(padded_block(block, p + i, n - i));
    if (odd_run_ends(m.lead, &odd) & m.bad_trail) return false;
  }
  return true;
#else
  (void)p;
  (void)n;
  return false;  // let the walk find out
#endif
}

}  // namespace

PieceResult convert_piece(unsigned char* out, const unsigned char* in, std::size_t n,
                          WidthFlags flags, std::uint8_t* prev_class, bool line_ends) {
  // With no flag set, every well-formed character is copied as it stands:
  // whole lines that hold no malformed sequence come out unchanged, and
  // their final 0x0A leaves the single-byte class.
  if (flags == 0 && line_ends && n > 0 && in[n - 1] == 0x0A && well_formed(in, n)) {
    std::memcpy(out, in, n);
    *prev_class = CLS_SINGLE;
    return {n, n, false};
  }

  const unsigned char* const cls = ByteClasses.v;
  const unsigned char* p = in;
  const unsigned char* end = in + n;
  unsigned char* q = out;
  const std::uint32_t work = pair_work(flags) | ((flags & ASCII_FLAGS) ? ASCII_WORK : 0);
  std::uint8_t prev = *prev_class;
  bool malformed = false;

  while (p < end) {
    // Double-byte characters of kinds that no set flag converts are copied
    // as they stand, and the class they leave depends on the kind alone:
    // find the run of them, then copy it in one go.
    const unsigned char* r = p;
    if (work & PAIR_WORK) {
      unsigned char last = PAIR_KEEPS;
      while (end - r >= 2) {
        const unsigned char c0 = cls[r[0]];
        if (!((c0 << 1) & cls[r[1]] & B_TRAIL_OK)) break;  // lead byte and valid trail byte
        const unsigned kind = PairKinds.v[(c0 >> B_GROUP_SHIFT) & 3][r[1]];
        if ((work >> kind) & 1) break;
        const unsigned char e = PairPrev[kind];
        last = (e & PAIR_KEEPS) ? last : e;
        r += 2;
      }
      if (!(last & PAIR_KEEPS)) prev = last;
    } else {
      // No flag converts any double-byte character: only the last pair that
      // sets the class (lead byte other than 0x81) is looked up.
      const unsigned char* setter = nullptr;
      while (end - r >= 2) {
        if (!((cls[r[0]] << 1) & cls[r[1]] & B_TRAIL_OK)) break;
        setter = r[0] != 0x81 ? r : setter;
        r += 2;
      }
      if (setter) {
        prev = PairPrev[PairKinds.v[(cls[setter[0]] >> B_GROUP_SHIFT) & 3][setter[1]]];
      }
    }
    if (r != p) {
      std::memcpy(q, p, static_cast<std::size_t>(r - p));
      q += r - p;
      p = r;
    }
    if (p == end) break;

    const unsigned char b = *p;
    if (b < 0x80) {
      if (!(work & ASCII_WORK)) {
        // No flag touches ASCII: copy the run, eight bytes at a time while
        // all of them are below 0x80.
        while (end - p >= 8) {
          std::uint64_t v;
          std::memcpy(&v, p, 8);
          if (v & HIGH_BITS) break;
          std::memcpy(q, &v, 8);
          p += 8;
          q += 8;
        }
        while (p < end && *p < 0x80) *q++ = *p++;
      } else {
        // Each byte becomes its full-width form when its own bit is set.
        // Both output bytes are written either way and the cursor moves by
        // one or two: q never runs ahead of twice the input read, so the
        // spare byte stays inside the 2n bytes of `out`.
        const unsigned char wanted = static_cast<unsigned char>(flags >> 8);
        const std::uint16_t* const codes = AsciiFull.code[(flags & BACKSLASH_FULL) ? 1 : 0];
        do {
          const unsigned char a = *p++;
          const unsigned code = codes[a];
          const bool full = (AsciiFull.bit[a] & wanted) != 0;
          q[0] = full ? static_cast<unsigned char>(code >> 8) : a;
          q[1] = static_cast<unsigned char>(code);
          q += full ? 2 : 1;
        } while (p < end && *p < 0x80);
      }
      prev = CLS_SINGLE;  // every byte below 0x80 sets it
      continue;
    }

    const unsigned char c = cls[b];
    if ((c & B_CLASS_MASK) == B_LEAD && end - p >= 2 && (cls[p[1]] & B_TRAIL_OK)) {
      // The run above stops at a pair only for a kind that a set flag
      // converts, so each case knows that its flag is set.
      const unsigned char t = p[1];
      const unsigned kind = PairKinds.v[(c >> B_GROUP_SHIFT) & 3][t];
      p += 2;
      switch (kind) {
        case P_DIGIT:
        case P_UPPER:
          prev = CLS_DOUBLE;
          *q++ = static_cast<unsigned char>(t - 0x1F);
          break;
        case P_LOWER:
          prev = CLS_DOUBLE;
          *q++ = static_cast<unsigned char>(t - 0x20);
          break;
        case P_HIRAGANA:
          prev = CLS_HIRAGANA;
          q = put_half_kana(q, t - 0x9Fu, b, t);
          break;
        case P_KATAKANA:
        case P_VU:
          prev = CLS_KATAKANA;
          q = put_half_kana(q, t - 0x40u - (t >= 0x80), b, t);  // over the hole at 0x837F
          break;
        case P_KANA_FIXED:
          *q++ = SymbolToHalf[t - 0x40];
          break;
        case P_KANA_CONTEXT: {
          // ・゛゜ー go with the kind of kana before them, and leave the class.
          WidthFlags bit = HALF_KANA_SYMBOLS;
          if (prev == CLS_HIRAGANA) bit = HALF_HIRAGANA;
          if (prev == CLS_KATAKANA) bit = HALF_KATAKANA;
          if (flags & bit) {
            *q++ = SymbolToHalf[t - 0x40];
          } else {
            q = put_pair(q, b, t);
          }
          break;
        }
        default: {  // P_SPACE, P_SYMBOL: every one ends the kana context
          prev = CLS_DOUBLE;
          // The full-width character that the yen/backslash rule turns into 0x5C.
          const unsigned char backslash_trail = (flags & BACKSLASH_FULL) ? 0x5F : 0x8F;
          const unsigned char e = SymbolToHalf[t - 0x40];
          if (t == 0x40 && (flags & HALF_SPACE)) {
            q[0] = 0x20;
            q[1] = 0x20;
            q += 2;
          } else if (t == backslash_trail) {
            *q++ = 0x5C;
          } else if (e != 0) {
            *q++ = e;
          } else {
            q = put_pair(q, b, t);
          }
          break;
        }
      }
      continue;
    }

    const bool letters = (flags & (FULL_KATAKANA | FULL_HIRAGANA)) != 0;
    switch (c & B_CLASS_MASK) {
      case B_SINGLE:  // 0x80
        *q++ = b;
        prev = CLS_SINGLE;
        ++p;
        break;

      case B_NONE:
        *q++ = b;
        ++p;
        break;

      case B_KANA_PUNCT:
        q = (flags & FULL_KANA_SYMBOLS) ? put_code(q, 0x8100u + SymbolToFull[32 + (b - 0xA1)])
                                        : put_byte(q, b);
        ++p;
        break;

      case B_DOT_BAR: {
        // Within a run of half-width letters they belong to the word.
        const bool full = prev == CLS_HALF_KANA ? letters : (flags & FULL_KANA_SYMBOLS) != 0;
        q = full ? put_code(q, b == 0xA5 ? 0x8100u + SymbolToFull[36] : 0x815Bu) : put_byte(q, b);
        ++p;
        break;
      }

      case B_MARK: {
        const bool full = (flags & FULL_KANA_SYMBOLS) || (prev == CLS_HALF_KANA && letters);
        q = full ? put_code(q, 0x8100u + SymbolToFull[37 + (b - 0xDE)]) : put_byte(q, b);
        ++p;
        break;
      }

      case B_LETTER: {
        if (!letters) {
          *q++ = b;
          prev = CLS_HALF_KANA;
          ++p;
          break;
        }
        const bool kata = (flags & FULL_KATAKANA) != 0;
        const bool separate = (flags & MARKS_SEPARATE) != 0;
        const unsigned char e = KanaToFull[b - 0xA6];
        // ｳﾞ joins into ヴ only as katakana and only when marks may combine.
        const bool takes_voiced = (e & 0x80) && (b != 0xB3 || (kata && !separate));
        if (end - p == 1 && !line_ends && takes_voiced) {
          end = p;  // a mark may open the next piece: leave the letter for it
          break;
        }
        prev = CLS_HALF_KANA;
        const unsigned char next = end - p > 1 ? p[1] : 0;
        ++p;
        unsigned index = e & 0x7F;
        if (next == 0xDE && takes_voiced) {
          ++p;
          if (b == 0xB3) {
            q = put_code(q, 0x8394);
            break;
          }
          index += 1;
        } else if (next == 0xDF && b >= 0xCA && b <= 0xCE && !separate) {
          ++p;
          index += 2;
        }
        q = put_code(q, kata ? katakana_code(index) : hiragana_code(index));
        break;
      }

      case B_LEAD:
        // Whole pairs were taken above; what reaches here is a lead byte
        // without a valid trail byte.
        if (end - p > 1) {
          // Drop the lead byte alone; the byte after it is read again as a
          // character of its own, so a stray lead byte never eats a newline.
          prev = CLS_DOUBLE;
          malformed = true;
          ++p;
        } else if (!line_ends) {
          end = p;  // the trail byte opens the next piece: leave the lead byte for it
        } else {
          ++p;  // the line ends inside the character: drop its lead byte
        }
        break;
    }
  }

  *prev_class = prev;
  return {static_cast<std::size_t>(p - in), static_cast<std::size_t>(q - out), malformed};
}

unsigned char* convert_width(unsigned char* out, const unsigned char* in, WidthFlags flags) {
  // The string is the whole line; its terminator is the end that a final
  // lead byte or letter meets.
  std::uint8_t prev_class = CLS_SINGLE;
  const std::size_t n = std::strlen(reinterpret_cast<const char*>(in));
  const PieceResult r = convert_piece(out, in, n, flags, &prev_class, true);
  out[r.written] = 0;
  return r.malformed ? nullptr : out;
}

}  // namespace kwz

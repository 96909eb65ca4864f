// Width conversion of one line: half-width bytes to full-width characters and
// full-width characters to half-width bytes, both in one left-to-right pass.
#include "kwz/convert.h"

#include <cstdint>
#include <cstring>

#include "tables.h"

namespace kwz {

namespace {

constexpr WidthFlags ASCII_FLAGS = FULL_SYMBOLS | FULL_DIGITS | FULL_ALPHA | FULL_SPACE;
constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;

inline void put_code(unsigned char* out, std::size_t& o, unsigned code) {
  out[o] = static_cast<unsigned char>(code >> 8);
  out[o + 1] = static_cast<unsigned char>(code);
  o += 2;
}

inline void put_pair(unsigned char* out, std::size_t& o, unsigned char lead, unsigned char trail) {
  out[o] = lead;
  out[o + 1] = trail;
  o += 2;
}

// Writes the half-width form of kana index `index` (a letter, maybe with its
// mark), or the pair as it came when the kana has none.
inline void put_half_kana(unsigned char* out, std::size_t& o, unsigned index, unsigned char lead,
                          unsigned char trail) {
  const unsigned char e = KanaToHalf[index];
  if (e == 0xFF) {
    put_pair(out, o, lead, trail);
    return;
  }
  out[o++] = static_cast<unsigned char>(0xA6 + (e & 0x3F));
  if (e & 0x80) {
    out[o++] = 0xDE;
  } else if (e & 0x40) {
    out[o++] = 0xDF;
  }
}

// Index of an ASCII symbol in SymbolToFull: the four runs of symbols in byte order.
inline unsigned symbol_index(unsigned char b) {
  if (b <= 0x2F) return b - 0x21;
  if (b <= 0x40) return b - 0x2B;
  if (b <= 0x60) return b - 0x45;
  return b - 0x5F;
}

}  // namespace

PieceResult convert_piece(unsigned char* out, const unsigned char* in, std::size_t n,
                          WidthFlags flags, std::uint8_t* prev_class, bool line_ends) {
  const unsigned char* const cls = ByteClasses.v;
  // With no flag touching ASCII, every byte below 0x80 is copied and only sets
  // the single-byte context, so a run of them is copied as it stands.
  const bool ascii_copied = (flags & ASCII_FLAGS) == 0;
  const bool kata = (flags & FULL_KATAKANA) != 0;
  const bool letters = (flags & (FULL_KATAKANA | FULL_HIRAGANA)) != 0;
  const bool kana_symbols = (flags & FULL_KANA_SYMBOLS) != 0;
  const bool separate = (flags & MARKS_SEPARATE) != 0;
  // The full-width character that the yen/backslash rule turns into 0x5C.
  const unsigned char backslash_trail = (flags & BACKSLASH_FULL) ? 0x5F : 0x8F;

  std::uint8_t prev = *prev_class;
  bool malformed = false;
  std::size_t i = 0;
  std::size_t o = 0;

  while (i < n) {
    const unsigned char b = in[i];

    if (b < 0x80 && ascii_copied) {
      // Eight bytes at a time while all of them are below 0x80, then singly.
      std::size_t j = i;
      while (n - j >= 8) {
        std::uint64_t v;
        std::memcpy(&v, in + j, 8);
        if (v & HIGH_BITS) break;
        std::memcpy(out + o, &v, 8);
        o += 8;
        j += 8;
      }
      while (j < n && in[j] < 0x80) out[o++] = in[j++];
      i = j;
      prev = CLS_SINGLE;
      continue;
    }

    switch (cls[b] & B_CLASS_MASK) {
      case B_CONTROL:
        out[o++] = b;
        prev = CLS_SINGLE;
        ++i;
        break;

      case B_SPACE:
        prev = CLS_SINGLE;
        if (flags & FULL_SPACE) {
          put_code(out, o, 0x8140);
        } else {
          out[o++] = b;
        }
        ++i;
        break;

      case B_DIGIT:
        prev = CLS_SINGLE;
        if (flags & FULL_DIGITS) {
          put_code(out, o, b + 0x821Fu);
        } else {
          out[o++] = b;
        }
        ++i;
        break;

      case B_UPPER:
      case B_LOWER:
        prev = CLS_SINGLE;
        if (flags & FULL_ALPHA) {
          put_code(out, o, b + (b <= 0x5A ? 0x821Fu : 0x8220u));
        } else {
          out[o++] = b;
        }
        ++i;
        break;

      case B_SYMBOL:
        prev = CLS_SINGLE;
        if (flags & FULL_SYMBOLS) {
          const unsigned k = (b == 0x5C && (flags & BACKSLASH_FULL)) ? 39 : symbol_index(b);
          put_code(out, o, 0x8100u + SymbolToFull[k]);
        } else {
          out[o++] = b;
        }
        ++i;
        break;

      case B_NONE:
        out[o++] = b;
        ++i;
        break;

      case B_KANA_PUNCT:
        if (kana_symbols) {
          put_code(out, o, 0x8100u + SymbolToFull[32 + (b - 0xA1)]);
        } else {
          out[o++] = b;
        }
        ++i;
        break;

      case B_DOT_BAR:
        // Within a run of half-width letters they belong to the word.
        if (prev == CLS_HALF_KANA ? letters : kana_symbols) {
          put_code(out, o, b == 0xA5 ? 0x8100u + SymbolToFull[36] : 0x815Bu);
        } else {
          out[o++] = b;
        }
        ++i;
        break;

      case B_MARK:
        if (kana_symbols || (prev == CLS_HALF_KANA && letters)) {
          put_code(out, o, 0x8100u + SymbolToFull[37 + (b - 0xDE)]);
        } else {
          out[o++] = b;
        }
        ++i;
        break;

      case B_LETTER: {
        if (!letters) {
          out[o++] = b;
          prev = CLS_HALF_KANA;
          ++i;
          break;
        }
        const unsigned char e = KanaToFull[b - 0xA6];
        // ｳﾞ joins into ヴ only as katakana and only when marks may combine.
        const bool takes_voiced = (e & 0x80) && (b != 0xB3 || (kata && !separate));
        if (i + 1 == n && !line_ends && takes_voiced) {
          n = i;  // a mark may open the next piece: leave the letter for it
          break;
        }
        prev = CLS_HALF_KANA;
        const unsigned char next = i + 1 < n ? in[i + 1] : 0;
        ++i;
        unsigned index = e & 0x7F;
        if (next == 0xDE && takes_voiced) {
          ++i;
          if (b == 0xB3) {
            put_code(out, o, 0x8394);
            break;
          }
          index += 1;
        } else if (next == 0xDF && b >= 0xCA && b <= 0xCE && !separate) {
          ++i;
          index += 2;
        }
        put_code(out, o, kata ? katakana_code(index) : hiragana_code(index));
        break;
      }

      case B_LEAD: {
        if (i + 1 == n) {
          if (!line_ends) {
            n = i;  // the trail byte opens the next piece: leave the lead byte for it
            break;
          }
          ++i;  // the line ends inside the character: drop its lead byte
          break;
        }
        const unsigned char t = in[i + 1];
        if (!(cls[t] & B_TRAIL_OK)) {
          // Drop the lead byte alone; the byte after it is read again as a
          // character of its own, so a stray lead byte never eats a newline.
          prev = CLS_DOUBLE;
          malformed = true;
          ++i;
          break;
        }
        i += 2;

        if (b >= 0x84) {
          prev = CLS_DOUBLE;
          put_pair(out, o, b, t);
          break;
        }

        if (b == 0x83) {
          prev = CLS_KATAKANA;
          if ((flags & HALF_KATAKANA) && t <= 0x94) {
            put_half_kana(out, o, t - 0x40u - (t >= 0x80), b, t);
          } else {
            put_pair(out, o, b, t);
          }
          break;
        }

        if (b == 0x82) {
          if (t >= 0x4F && t <= 0x58) {
            prev = CLS_DOUBLE;
            if (flags & HALF_DIGITS) {
              out[o++] = static_cast<unsigned char>(t - 0x1F);
              break;
            }
          } else if (t >= 0x60 && t <= 0x79) {
            prev = CLS_DOUBLE;
            if (flags & HALF_ALPHA) {
              out[o++] = static_cast<unsigned char>(t - 0x1F);
              break;
            }
          } else if (t >= 0x81 && t <= 0x9A) {
            prev = CLS_DOUBLE;
            if (flags & HALF_ALPHA) {
              out[o++] = static_cast<unsigned char>(t - 0x20);
              break;
            }
          } else {
            prev = CLS_HIRAGANA;
            if ((flags & HALF_HIRAGANA) && t >= 0x9F && t <= 0xF1) {
              put_half_kana(out, o, t - 0x9Fu, b, t);
              break;
            }
          }
          put_pair(out, o, b, t);
          break;
        }

        // Lead 0x81: symbols.
        if (t == 0x40 && (flags & HALF_SPACE)) {
          prev = CLS_DOUBLE;
          out[o] = 0x20;
          out[o + 1] = 0x20;
          o += 2;
          break;
        }
        if (t >= 0x98) {
          put_pair(out, o, b, t);
          break;
        }
        const unsigned char e = SymbolToHalf[t - 0x40];
        if (e >= 0xA1) {
          // A kana symbol: 、。「」 (half-width 0xA1-0xA4) stand on their own;
          // ・゛゜ー follow the kind of kana before them.  Neither moves the context.
          bool to_half;
          if (e <= 0xA4) {
            to_half = (flags & HALF_KANA_SYMBOLS) != 0;
          } else if (prev == CLS_HIRAGANA) {
            to_half = (flags & HALF_HIRAGANA) != 0;
          } else if (prev == CLS_KATAKANA) {
            to_half = (flags & HALF_KATAKANA) != 0;
          } else {
            to_half = (flags & HALF_KANA_SYMBOLS) != 0;
          }
          if (to_half) {
            out[o++] = e;
          } else {
            put_pair(out, o, b, t);
          }
          break;
        }
        if (!(flags & HALF_SYMBOLS)) {
          put_pair(out, o, b, t);
          break;
        }
        prev = CLS_DOUBLE;
        if (t == backslash_trail) {
          out[o++] = 0x5C;
        } else if (e != 0) {
          out[o++] = e;
        } else {
          put_pair(out, o, b, t);
        }
        break;
      }
    }
  }

  *prev_class = prev;
  return {i, o, malformed};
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

// The walk's runs with SSE2, sixteen bytes at a time.  The AVX2 kernel takes
// them too, built for its own instruction set.
#ifndef KWZ_SSE2_RUNS_H
#define KWZ_SSE2_RUNS_H

#include <cstdint>
#include <cstring>

#include "simd.h"
#include "walk.h"

namespace kwz {
namespace sse2 {

// The number of bits set in the low sixteen of `x`, without the instruction
// that not every x86-64 has.
inline unsigned bit_count16(unsigned x) {
  x = x - ((x >> 1) & 0x5555u);
  x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
  x = (x + (x >> 4)) & 0x0F0Fu;
  return (x + (x >> 8)) & 0x1Fu;
}

// Which kinds of ASCII byte the flags turn into full-width forms: all ones
// or zeros, for ascii_kinds.
struct AsciiKindsOn {
  V space, digits, alpha, symbols;
  bool all_printable;  // symbols, digits and letters alike: one range test finds them
};

inline AsciiKindsOn ascii_kinds_on(WidthFlags flags) {
  auto all_if = [flags](WidthFlags bit) { return splat((flags & bit) ? 0xFF : 0); };
  constexpr WidthFlags printable = FULL_SYMBOLS | FULL_DIGITS | FULL_ALPHA;
  return {all_if(FULL_SPACE), all_if(FULL_DIGITS), all_if(FULL_ALPHA), all_if(FULL_SYMBOLS),
          (flags & printable) == printable};
}

// Of the sixteen bytes of `v`, taken as ASCII: those that become full-width
// forms (`grow`), and the digits and letters among all of them, whose forms
// lead with one more than the others' (AsciiLeadsByKind).
struct AsciiKinds {
  V grow, alnum;
};

inline AsciiKinds ascii_kinds(V v, const AsciiKindsOn& on) {
  const V digit = in_ranges(v, DigitRanges);
  const V letter = in_ranges(_mm_or_si128(v, splat(0x20)), FoldedAlphaRanges);
  const V alnum = _mm_or_si128(digit, letter);
  const V space = _mm_and_si128(in_ranges(v, SpaceRanges), on.space);
  const V printable = in_ranges(v, PrintableRanges);
  if (on.all_printable) return {_mm_or_si128(printable, space), alnum};
  const V symbol = _mm_andnot_si128(alnum, printable);
  return {_mm_or_si128(
              _mm_or_si128(space, _mm_and_si128(digit, on.digits)),
              _mm_or_si128(_mm_and_si128(letter, on.alpha), _mm_and_si128(symbol, on.symbols))),
          alnum};
}

struct Runs : PlainRuns {
  // By the pair masks, 64 bytes at a time.
  static bool well_formed(const unsigned char* p, std::size_t n) {
    return no_malformed_pair<pair_masks>(p, n);
  }

  // Copies the run of double-byte characters from a character start,
  // sixteen bytes at a time, up to the first even offset whose byte is no
  // lead byte or whose next byte is no valid trail byte.  Each step stores
  // all sixteen bytes (sixteen left in the input leave thirty-two in the
  // output).  It stops short of the last sixteen bytes.
  static void copy_pairs(const unsigned char** pp, unsigned char** qq, const unsigned char* end) {
    const unsigned char* p = *pp;
    unsigned char* q = *qq;
    while (end - p >= 16) {
      const V raw = load(p);
      const LeadTrailBits bits = lead_trail_bits(raw);
      // Bit 2k: the character at offset 2k is no whole pair.
      const unsigned fail = ((~bits.lead) | (bits.bad_trail >> 1)) & 0x5555u;
      store(q, raw);
      if (fail != 0) {
        const auto ok = static_cast<unsigned>(__builtin_ctz(fail));
        p += ok;
        q += ok;
        break;
      }
      p += 16;  // a constant step lets the next load start before this one is tested
      q += 16;
    }
    *pp = p;
    *qq = q;
  }

  // Copies the run of bytes below 0x80, sixteen bytes at a time while at
  // least sixteen are left.
  static void copy_ascii(const unsigned char** p, unsigned char** q, const unsigned char* end) {
    const unsigned char* r = *p;
    unsigned char* w = *q;
    while (end - r >= 16) {
      const V v = load(r);
      store(w, v);
      const unsigned high = bits_of(v);
      if (high != 0) {
        const auto ok = static_cast<unsigned>(__builtin_ctz(high));
        r += ok;
        w += ok;
        break;
      }
      r += 16;
      w += 16;
    }
    *p = r;
    *q = w;
  }

  // Converts the run of bytes below 0x80 by `ascii`, sixteen bytes at a
  // time while at least sixteen are left.  Each step converts all sixteen
  // bytes as if they were ASCII, one after another with no branch, then
  // moves on by those before the first byte of 0x80 or above: what the
  // others wrote lies past the new end of the output and is written over.
  // Sixteen bytes left in the input leave room for thirty-two in the output.
  static void convert_ascii(const unsigned char** p, unsigned char** q, const unsigned char* end,
                            const AsciiAction* ascii, WidthFlags flags) {
    const AsciiKindsOn on = ascii_kinds_on(flags);
    const unsigned char* r = *p;
    unsigned char* w = *q;
    while (end - r >= 16) {
      const V v = load(r);
      const unsigned high = bits_of(v);
      const V two = ascii_kinds(v, on).grow;  // the bytes that become two
      // One load for eight input bytes and one for each action (its two
      // bytes, then its length) keep the loads below the stores.
      unsigned char* o = w;
      for (int half = 0; half < 2; ++half) {
        std::uint64_t eight;
        std::memcpy(&eight, r + 8 * half, 8);
        for (int k = 0; k < 8; ++k) {
          std::uint32_t a;
          std::memcpy(&a, &ascii[(eight >> (8 * k)) & 0x7F], 4);
          const auto out = static_cast<std::uint16_t>(a);
          std::memcpy(o, &out, 2);
          o += (a >> 16) & 0xFF;
        }
      }
      const unsigned grown = bits_of(two);
      if (high != 0) {
        const auto n = static_cast<unsigned>(__builtin_ctz(high));
        r += n;
        w += n + bit_count16(grown & ((1u << n) - 1));
        break;
      }
      r += 16;
      w += 16 + bit_count16(grown);
    }
    *p = r;
    *q = w;
  }

  // Converts the double-byte characters eight at a time while at least
  // sixteen bytes are left, and sets `*prev_io` as the pairs one by one
  // would.  Each step finds the pairs' words in PairSteps at once, so that a
  // pair costs one lookup and no branch; the class of a step is that of its
  // last pair that sets one, but a step that holds ・゛゜ー, when a flag
  // converts them, follows the class pair by pair.  Stops at the first byte
  // that starts no whole pair, and returns true, or where fewer than sixteen
  // bytes are left.
  static bool convert_pairs(const unsigned char** pp, unsigned char** qq, const unsigned char* end,
                            const Plan& plan, std::uint8_t* prev_io) {
    const unsigned char* p = *pp;
    unsigned char* q = *qq;
    std::uint8_t prev = *prev_io;
    bool stopped = false;
    const V base3 = _mm_set1_epi16(static_cast<short>(plan.step_base[3]));
    auto base_xor = [&plan](int g) {
      return _mm_set1_epi16(static_cast<short>(plan.step_base[g] ^ plan.step_base[3]));
    };
    const V base0 = base_xor(0), base1 = base_xor(1), base2 = base_xor(2);
    const V context =
        _mm_set1_epi16(static_cast<short>((plan.pair_conv_any >> K_KANA_CONTEXT) & 1 ? 0xFFFF : 0));
    while (end - p >= 16) {
      const V raw = load(p);
      // Bit i: byte i is out of place, so the pair holding it is no whole one.
      const unsigned fail = pair_misfits(raw);
      if (fail & 3) {
        stopped = true;
        break;
      }
      // Lanes of 16 bits, lead byte low: the block of the lead's group, plus the trail.
      const V lead = _mm_and_si128(raw, _mm_set1_epi16(0x00FF));
      auto lead_is = [lead](int b) {
        return _mm_cmpeq_epi16(lead, _mm_set1_epi16(static_cast<short>(b)));
      };
      const V base = _mm_xor_si128(
          _mm_xor_si128(base3, _mm_and_si128(lead_is(0x81), base0)),
          _mm_xor_si128(_mm_and_si128(lead_is(0x82), base1), _mm_and_si128(lead_is(0x83), base2)));
      const V index = _mm_add_epi16(base, _mm_srli_epi16(raw, 8));
      auto pair_is = [raw](std::uint16_t c) {
        return _mm_cmpeq_epi16(raw, _mm_set1_epi16(static_cast<short>(c)));
      };
      const std::uint16_t* const kc = KanaContextCodes.v;
      const V marks = _mm_and_si128(_mm_or_si128(_mm_or_si128(pair_is(kc[0]), pair_is(kc[1])),
                                                 _mm_or_si128(pair_is(kc[2]), pair_is(kc[3]))),
                                    context);
      // The eight indices in two words: moved out once, not lane by lane.
      const auto lo = static_cast<std::uint64_t>(_mm_cvtsi128_si64(index));
      const auto hi =
          static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(index, index)));
      const std::uint16_t at[8] = {
          static_cast<std::uint16_t>(lo),       static_cast<std::uint16_t>(lo >> 16),
          static_cast<std::uint16_t>(lo >> 32), static_cast<std::uint16_t>(lo >> 48),
          static_cast<std::uint16_t>(hi),       static_cast<std::uint16_t>(hi >> 16),
          static_cast<std::uint16_t>(hi >> 32), static_cast<std::uint16_t>(hi >> 48)};
      // Whole pairs before the first that is not: all eight, or fewer at a run's end.
      const int n = fail != 0 ? __builtin_ctz(fail) / 2 : 8;
      const unsigned lanes = (1u << (2 * n)) - 1;
      if ((bits_of(marks) & lanes) != 0) {
        // The class before each pair decides ・゛゜ー: follow it pair by pair.
        for (int k = 0; k < n; ++k) {
          std::uint32_t w = PairSteps.v[at[k]];
          std::uint16_t pair;
          std::memcpy(&pair, p + 2 * k, 2);
          const auto e = static_cast<std::uint8_t>(w >> 16);
          prev = (e & CLASS_KEPT) ? prev : e;  // they keep the class themselves
          if (w & STEP_BY_CLASS) w = step_after_class(w, pair, p[2 * k + 1], plan, prev);
          const auto put = static_cast<std::uint16_t>(pair ^ w);
          std::memcpy(q, &put, 2);
          q += w >> 24;
        }
      } else if (n == 8) {
        std::uint32_t w[8];
        for (int k = 0; k < 8; ++k) {
          w[k] = PairSteps.v[at[k]];
          std::uint16_t pair;
          std::memcpy(&pair, p + 2 * k, 2);
          const auto put = static_cast<std::uint16_t>(pair ^ w[k]);
          std::memcpy(q, &put, 2);
          q += w[k] >> 24;
        }
        for (int k = 7; k >= 0; --k) {
          const auto e = static_cast<std::uint8_t>(w[k] >> 16);
          if (!(e & CLASS_KEPT)) {
            prev = e;
            break;
          }
        }
      } else {
        for (int k = 0; k < n; ++k) {
          const std::uint32_t w = PairSteps.v[at[k]];
          std::uint16_t pair;
          std::memcpy(&pair, p + 2 * k, 2);
          const auto put = static_cast<std::uint16_t>(pair ^ w);
          std::memcpy(q, &put, 2);
          q += w >> 24;
          const auto e = static_cast<std::uint8_t>(w >> 16);
          prev = (e & CLASS_KEPT) ? prev : e;
        }
      }
      p += 2 * n;
      if (n != 8) {
        stopped = true;
        break;
      }
    }
    *pp = p;
    *qq = q;
    *prev_io = prev;
    return stopped;
  }

  // Copies the run of single bytes 0x80-0xFF that are no lead bytes,
  // sixteen bytes at a time while at least sixteen are left, and sets
  // `*prev` by the last of them that sets a class.
  static void copy_high(const unsigned char** p, unsigned char** q, const unsigned char* end,
                        std::uint8_t* prev) {
    const unsigned char* r = *p;
    unsigned char* w = *q;
    while (end - r >= 16) {
      const V raw = load(r);
      store(w, raw);
      const unsigned stop = ~bits_of(raw) | bits_of(lead_bytes(raw));
      const unsigned n = (stop & 0xFFFFu) != 0 ? static_cast<unsigned>(__builtin_ctz(stop)) : 16u;
      const unsigned before = (1u << n) - 1;  // n < 32
      const unsigned setters =
          bits_of(_mm_or_si128(in_ranges(raw, LetterRanges), in_ranges(raw, HighSingleRanges))) &
          before;
      if (setters != 0) {
        const unsigned last = 31u - static_cast<unsigned>(__builtin_clz(setters));
        *prev = ClassAfterByte[class_bits(r[last])];
      }
      r += n;
      w += n;
      if (n != 16) break;
    }
    *p = r;
    *q = w;
  }
};

}  // namespace sse2
}  // namespace kwz

#endif

// What the vector converters share: the tables of full-width ASCII forms
// and of output packing, the kinds of ASCII byte that grow under the flags,
// the processor check, and ASCII runs to full width sixteen bytes at a time
// with byte shuffles, for the walk's AVX2 build.
#ifndef KWZ_WIDE_SIMD_H
#define KWZ_WIDE_SIMD_H

#include <cstdint>

#include "pair_scan.h"
#include "tables.h"

#if defined(KWZ_PAIR_SCAN) && !defined(KWZ_NO_WIDE_CHUNKS) && \
    (defined(__GNUC__) || defined(__clang__))
#define KWZ_WIDE 1
#include <immintrin.h>
#define KWZ_AVX2 __attribute__((target("avx2,popcnt")))
#endif

namespace kwz {

// The trail bytes of the full-width forms of ASCII 0x20-0x7F, by
// BACKSLASH_FULL clear / set.  Controls and 0x7F have none and are never read.
struct AsciiWideTable {
  alignas(16) unsigned char trail[2][96];
};

constexpr AsciiWideTable make_ascii_wide() {
  AsciiWideTable t{};
  for (int i = 0; i < 96; ++i) {
    for (int bs = 0; bs < 2; ++bs) {
      t.trail[bs][i] = static_cast<unsigned char>(AsciiFull.code[bs][0x20 + i]);
    }
  }
  return t;
}

// Derived from AsciiFull.
inline constexpr AsciiWideTable AsciiWide = make_ascii_wide();
static_assert(AsciiWide.trail[0][0x21 - 0x20] == 0x49 && AsciiWide.trail[1][0x5C - 0x20] == 0x5F,
              "! and the backslash byte as ＼");

// The chunks take the lead byte of a full-width form from the kind of its
// ASCII byte instead of a table: 0x82 for digits and letters, else 0x81.
constexpr bool ascii_leads_by_kind() {
  for (int bs = 0; bs < 2; ++bs) {
    for (int b = 0x20; b < 0x7F; ++b) {
      const bool alnum =
          (b >= 0x30 && b <= 0x39) || (b >= 0x41 && b <= 0x5A) || (b >= 0x61 && b <= 0x7A);
      if ((AsciiFull.code[bs][b] >> 8) != (alnum ? 0x82u : 0x81u)) return false;
    }
  }
  return true;
}
static_assert(ascii_leads_by_kind(),
              "full-width ASCII forms lead with 0x81, or 0x82 for digits and letters");

// A table of 16-byte parts as look_up takes it: part k as it is for k = 0,
// else the exclusive or of parts k and k - 1.
template <int N>
struct StepTable {
  alignas(16) unsigned char v[N];
};

template <int N>
constexpr StepTable<N> table_steps(const unsigned char (&t)[N]) {
  StepTable<N> s{};
  for (int i = 0; i < N; ++i) s.v[i] = static_cast<unsigned char>(i < 16 ? t[i] : t[i] ^ t[i - 16]);
  return s;
}

inline constexpr StepTable<96> AsciiTrailSteps[2] = {table_steps(AsciiWide.trail[0]),
                                                     table_steps(AsciiWide.trail[1])};

// For each choice of 8 output slots to keep: the shuffle that packs them to
// the front, and how many there are.
struct PackTable {
  alignas(16) unsigned char shuffle[256][16];
  unsigned char count[256];
};

constexpr PackTable make_pack() {
  PackTable t{};
  for (int m = 0; m < 256; ++m) {
    int n = 0;
    for (int slot = 0; slot < 8; ++slot) {
      if (m & (1 << slot)) t.shuffle[m][n++] = static_cast<unsigned char>(slot);
    }
    t.count[m] = static_cast<unsigned char>(n);
    while (n < 16) t.shuffle[m][n++] = 0x80;  // zero
  }
  return t;
}

inline constexpr PackTable Pack = make_pack();
static_assert(Pack.count[0xFF] == 8 && Pack.shuffle[0xA2][0] == 1 && Pack.shuffle[0xA2][2] == 7 &&
                  Pack.shuffle[0xA2][3] == 0x80,
              "all kept; slots 1, 5 and 7");

#if defined(KWZ_PAIR_SCAN)

// Which kinds of ASCII byte the flags turn into full-width forms: all ones
// or zeros, for ascii_kinds.
struct AsciiKindsOn {
  __m128i space, digits, alpha, symbols;
  bool all_printable;  // symbols, digits and letters alike: one range test finds them
};

inline AsciiKindsOn ascii_kinds_on(WidthFlags flags) {
  auto all_if = [flags](WidthFlags bit) {
    return _mm_set1_epi8(static_cast<char>((flags & bit) ? 0xFF : 0));
  };
  constexpr WidthFlags printable = FULL_SYMBOLS | FULL_DIGITS | FULL_ALPHA;
  return {all_if(FULL_SPACE), all_if(FULL_DIGITS), all_if(FULL_ALPHA), all_if(FULL_SYMBOLS),
          (flags & printable) == printable};
}

// All ones in the bytes of `v` from lo to hi, compared unsigned.
inline __m128i bytes_within(__m128i v, int lo, int hi) {
  const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(lo)));
  return _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(static_cast<char>(hi - lo))), d);
}

// Of the sixteen bytes of `v`, taken as ASCII: those that become full-width
// forms (`grow`), and the digits and letters among all of them, whose forms
// lead with 0x82 where the others' lead with 0x81.
struct AsciiKinds {
  __m128i grow, alnum;
};

inline AsciiKinds ascii_kinds(__m128i v, const AsciiKindsOn& on) {
  const __m128i digit = bytes_within(v, 0x30, 0x39);
  const __m128i letter = bytes_within(_mm_or_si128(v, _mm_set1_epi8(0x20)), 0x61, 0x7A);
  const __m128i alnum = _mm_or_si128(digit, letter);
  const __m128i space = _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x20)), on.space);
  const __m128i printable = bytes_within(v, 0x21, 0x7E);
  if (on.all_printable) return {_mm_or_si128(printable, space), alnum};
  const __m128i symbol = _mm_andnot_si128(alnum, printable);
  return {_mm_or_si128(
              _mm_or_si128(space, _mm_and_si128(digit, on.digits)),
              _mm_or_si128(_mm_and_si128(letter, on.alpha), _mm_and_si128(symbol, on.symbols))),
          alnum};
}

#endif

#if defined(KWZ_WIDE)

// Writes the slots of `v` (its low eight bytes) that `keep` names, packed,
// at `*w`, eight bytes in all, and moves `*w` past those that count.
KWZ_AVX2 inline void pack8(unsigned char** w, __m128i v, unsigned keep) {
  const __m128i s = _mm_load_si128(reinterpret_cast<const __m128i*>(Pack.shuffle[keep]));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(*w), _mm_shuffle_epi8(v, s));
  *w += Pack.count[keep];
}

// Asked at each call: a local static would need a guard from the C++
// runtime, which this program otherwise does without.
inline bool cpu_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}

// Converts from `*p` to `*q` the run of bytes below 0x80 to their full-width
// forms where `flags` ask for them, sixteen bytes at a time while at least
// sixteen are left, and moves both on.  Each step converts all sixteen bytes
// as if they were ASCII, then moves on by those before the first byte of
// 0x80 or above: what the others wrote lies past the new end of the output
// and is written over.  Sixteen bytes left in the input leave room for
// thirty-two in the output.
KWZ_AVX2 inline void convert_ascii_shuffle(const unsigned char** p, unsigned char** q,
                                           const unsigned char* end, WidthFlags flags) {
  const AsciiKindsOn on = ascii_kinds_on(flags);
  const unsigned char* const steps = AsciiTrailSteps[(flags & BACKSLASH_FULL) ? 1 : 0].v;
  __m128i part[6];
  for (int k = 0; k < 6; ++k) {
    part[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(steps + 16 * k));
  }
  const __m128i all = _mm_set1_epi8(static_cast<char>(0xFF));
  const unsigned char* r = *p;
  unsigned char* w = *q;
  while (end - r >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
    const auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
    const AsciiKinds kinds = ascii_kinds(v, on);
    const __m128i two = kinds.grow;
    // The trail byte by six shuffles over the steps of the table (see
    // table_steps), the lead byte by kind: 0x82 for digits and letters.
    const __m128i i = _mm_sub_epi8(v, _mm_set1_epi8(0x20));
    __m128i trail = _mm_shuffle_epi8(part[0], i);
    for (int k = 1; k < 6; ++k) {
      trail = _mm_xor_si128(
          trail,
          _mm_shuffle_epi8(part[k], _mm_sub_epi8(i, _mm_set1_epi8(static_cast<char>(16 * k)))));
    }
    const __m128i byte = _mm_or_si128(_mm_and_si128(two, trail), _mm_andnot_si128(two, v));
    const __m128i lead = _mm_sub_epi8(_mm_set1_epi8(static_cast<char>(0x81)), kinds.alnum);
    // Slots: the lead byte of each full-width form, then its trail byte or
    // the byte itself.
    const __m128i low = _mm_unpacklo_epi8(lead, byte);
    const __m128i hi = _mm_unpackhi_epi8(lead, byte);
    const auto keep_low = static_cast<unsigned>(_mm_movemask_epi8(_mm_unpacklo_epi8(two, all)));
    const auto keep_hi = static_cast<unsigned>(_mm_movemask_epi8(_mm_unpackhi_epi8(two, all)));
    unsigned char* o = w;
    pack8(&o, low, keep_low & 0xFF);
    pack8(&o, _mm_srli_si128(low, 8), keep_low >> 8);
    pack8(&o, hi, keep_hi & 0xFF);
    pack8(&o, _mm_srli_si128(hi, 8), keep_hi >> 8);
    if (high != 0) {
      const auto n = static_cast<unsigned>(__builtin_ctz(high));
      const auto grown = static_cast<unsigned>(_mm_movemask_epi8(two)) & ((1u << n) - 1);
      r += n;
      w += n + static_cast<unsigned>(__builtin_popcount(grown));
      break;
    }
    r += 16;
    w = o;
  }
  *p = r;
  *q = w;
}

#endif

}  // namespace kwz

#endif

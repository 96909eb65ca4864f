// Conversion to full width 32 bytes at a time.  Text mixes ASCII,
// double-byte characters and half-width kana in runs of a few bytes each; a
// walk that takes one run at a time guesses wrong at nearly every change of
// run.  Here every byte of a chunk is classified and converted at once, and
// the one or two output bytes of each are packed together by byte shuffles.
#include "wide_chunks.h"

#include <cstring>

#include "pair_scan.h"
#include "tables.h"
#include "wide_simd.h"

namespace kwz {

namespace {

// The trail bytes of the full-width forms of the half-width bytes 0xA0-0xDF
// when letters and kana symbols convert, by letter variant as Letters (0 for
// 0xA0, which stays), and which marks each letter takes: bit 0 ﾞ (its trail
// byte gains 1), bit 1 ﾟ (it gains 2), bit 2 ﾞ making ｳ ヴ (it gains 0x4F).
// A mark never changes the lead byte: 0x81 for the kana symbols, ･ ｰ and the
// marks alone, the one of the letter variant for letters.
struct HalfWideTable {
  alignas(16) unsigned char trail[4][64];
  alignas(16) unsigned char marks[4][64];
  unsigned char letter_lead[4];
};

constexpr HalfWideTable make_half_wide() {
  HalfWideTable t{};
  for (int variant = 0; variant < 4; ++variant) {
    for (int b = 0xA1; b <= 0xDF; ++b) {
      const int i = b - 0xA0;
      unsigned code = HighFull.code[b];
      if ((ByteClasses.v[b] & B_CLASS_MASK) == B_LETTER) {
        const LetterForms& f = Letters.v[variant][b - 0xA6];
        code = f.code;
        if (t.letter_lead[variant] == 0)
          t.letter_lead[variant] = static_cast<unsigned char>(code >> 8);
        if ((code >> 8) != t.letter_lead[variant]) throw "letters of one variant share a lead byte";
        if (f.voiced == code + 1) {
          t.marks[variant][i] |= 1;
        } else if (f.voiced == code + 0x4F && b == 0xB3) {
          t.marks[variant][i] |= 4;
        } else if (f.voiced != 0) {
          throw "a voiced form the marks do not name";
        }
        if (f.semi == code + 2) {
          t.marks[variant][i] |= 2;
        } else if (f.semi != 0) {
          throw "a semi-voiced form the marks do not name";
        }
      } else if ((code >> 8) != 0x81) {
        throw "kana symbols have lead byte 0x81";
      }
      t.trail[variant][i] = static_cast<unsigned char>(code);
    }
  }
  return t;
}

// Derived from Letters and HighFull.
constexpr HalfWideTable HalfWide = make_half_wide();
static_assert(HalfWide.letter_lead[1] == 0x83 && HalfWide.letter_lead[0] == 0x82 &&
                  HalfWide.trail[1][0xB6 - 0xA0] == 0x4A && HalfWide.marks[1][0xB6 - 0xA0] == 1 &&
                  HalfWide.marks[1][0xB3 - 0xA0] == 4 && HalfWide.marks[3][0xCA - 0xA0] == 1 &&
                  HalfWide.marks[1][0xCA - 0xA0] == 3 && HalfWide.trail[0][0xDE - 0xA0] == 0x4A,
              "ｶ takes ﾞ, ｳﾞ is ヴ, ﾊﾟ apart under -eo, ﾞ alone");

constexpr StepTable<64> HalfTrailSteps[4] = {
    table_steps(HalfWide.trail[0]), table_steps(HalfWide.trail[1]), table_steps(HalfWide.trail[2]),
    table_steps(HalfWide.trail[3])};
constexpr StepTable<64> HalfMarkSteps[4] = {
    table_steps(HalfWide.marks[0]), table_steps(HalfWide.marks[1]), table_steps(HalfWide.marks[2]),
    table_steps(HalfWide.marks[3])};

// The class that a character starting with byte b leaves, where it sets
// one and is no double-byte character; 0xFF for lead bytes.
struct StartClassTable {
  unsigned char v[256];
};

constexpr StartClassTable make_start_classes() {
  StartClassTable t{};
  for (int b = 0; b < 256; ++b) {
    const unsigned k = ByteClasses.v[b] & B_CLASS_MASK;
    t.v[b] = k == B_LEAD ? 0xFF : k == B_LETTER ? CLS_HALF_KANA : CLS_SINGLE;
  }
  return t;
}

constexpr StartClassTable StartClasses = make_start_classes();

#if defined(KWZ_WIDE)

using V = __m256i;

// Every byte value, 32 times over.  The chunks take their constants from
// here through a pointer that the compiler cannot see through: set from an
// immediate, GCC rebuilds each one in the loop with two instructions and more
// registers, where a load folds into the instruction that uses it.
struct SplatTable {
  alignas(32) unsigned char v[256][32];
};

constexpr SplatTable make_splats() {
  SplatTable t{};
  for (int b = 0; b < 256; ++b) {
    for (int i = 0; i < 32; ++i) t.v[b][i] = static_cast<unsigned char>(b);
  }
  return t;
}

constexpr SplatTable Splats = make_splats();

inline const unsigned char* splats() {
  const unsigned char* p = Splats.v[0];
  asm("" : "+r"(p));
  return p;
}

KWZ_AVX2 inline V splat(int b) {
  return _mm256_load_si256(reinterpret_cast<const V*>(splats() + 32 * (b & 0xFF)));
}

KWZ_AVX2 inline V load(const unsigned char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const V*>(p));
}

KWZ_AVX2 inline unsigned bits_of(V mask) {
  return static_cast<unsigned>(_mm256_movemask_epi8(mask));
}

// All ones in the bytes lo-hi, compared unsigned.
KWZ_AVX2 inline V within(V v, int lo, int hi) {
  const V d = _mm256_sub_epi8(v, splat(lo));
  return _mm256_cmpeq_epi8(_mm256_min_epu8(d, splat(hi - lo)), d);
}

KWZ_AVX2 inline V choose(V mask, V yes, V no) { return _mm256_blendv_epi8(no, yes, mask); }

// All ones in byte i where bit i of `bits` is set.
KWZ_AVX2 inline V byte_mask(unsigned bits) {
  const V spread =
      _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(bits)),
                          _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2,
                                           2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3));
  const V bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ULL));
  return _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
}

// Byte `i` of a table of 16 * `parts` bytes, for each index `i` below
// 16 * `parts`; anything for other indexes.  The table is given as the
// steps of table_steps: with index i - 16k, shuffle k looks up part k for
// the indexes of part k, the same place of part k again for the indexes of
// the parts above, and 0 below (an index of 0x80 or more); the steps undo
// the repeats.
template <int parts>
KWZ_AVX2 inline V look_up(const unsigned char* steps, V i) {
  V r = _mm256_shuffle_epi8(
      _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(steps))), i);
  for (int k = 1; k < parts; ++k) {
    const V t = _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i*>(steps + 16 * k)));
    r = _mm256_xor_si256(r, _mm256_shuffle_epi8(t, _mm256_sub_epi8(i, splat(16 * k))));
  }
  return r;
}

// The sixteen slots of `v` that the sixteen bits of `keep` name.
KWZ_AVX2 inline void pack16(unsigned char** w, __m128i v, unsigned keep) {
  pack8(w, v, keep & 0xFF);
  pack8(w, _mm_srli_si128(v, 8), (keep >> 8) & 0xFF);
}

// Of the possible lead bytes `lead` among 32 bytes from a character start,
// those that start a character: after a byte that is no possible lead byte
// a character starts, so within a run of them every second byte from the
// first does.  Adding a run's first bit clears the run: the runs that start
// at an even bit are those that the sum clears.
inline unsigned lead_starts(unsigned lead) {
  constexpr std::uint64_t EVEN = 0x55555555u;
  const std::uint64_t l = lead;
  const std::uint64_t starts = l & ~(l << 1);
  const std::uint64_t even_runs = l & ~(l + (starts & EVEN));
  return static_cast<unsigned>((even_runs & EVEN) | (l & ~even_runs & ~EVEN));
}

KWZ_AVX2 void wide_chunks(const unsigned char** pp, unsigned char** qq, const unsigned char* end,
                          WidthFlags f, std::uint8_t* prev_class) {
  const unsigned char* r = *pp;
  unsigned char* w = *qq;
  std::uint8_t prev = *prev_class;
  const V digits_on = splat((f & FULL_DIGITS) ? 0xFF : 0);
  const V alpha_on = splat((f & FULL_ALPHA) ? 0xFF : 0);
  const V space_on = splat((f & FULL_SPACE) ? 0xFF : 0);
  const V symbols_on = splat((f & FULL_SYMBOLS) ? 0xFF : 0);
  const bool kana = (f & (FULL_KATAKANA | FULL_HIRAGANA)) != 0;
  const unsigned char* const ascii_trail = AsciiTrailSteps[(f & BACKSLASH_FULL) ? 1 : 0].v;
  const unsigned variant = letter_variant(f);
  const V letter_lead = splat(HalfWide.letter_lead[variant]);
  const V all = splat(0xFF);

  // The chunks step 32 bytes at a time whatever they hold, so that no load
  // waits for the last chunk to be worked out; a pair or a letter with its
  // mark may stand across two chunks.
  const unsigned char* setter = nullptr;  // the last character that sets the class
  unsigned in_trail = 0;  // byte 0 is the trail byte of the last chunk's last lead byte
  unsigned taken0 = 0;    // byte 0 is a mark that the last chunk's last letter takes
  while (end - r > 32) {
    const V v = load(r);
    // Compared as signed bytes after flipping the top bit, so that the
    // order is that of the unsigned values.
    const V sv = _mm256_xor_si256(v, splat(0x80));
    const unsigned possible_lead =
        bits_of(_mm256_or_si256(within(v, 0x81, 0x9F), within(v, 0xE0, 0xFC)));
    const unsigned bad_trail_bits =
        bits_of(_mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi8(splat(0x40 ^ 0x80), sv),
                                                _mm256_cmpgt_epi8(sv, splat(0xFC ^ 0x80))),
                                _mm256_cmpeq_epi8(v, splat(0x7F))));
    const unsigned leads = lead_starts(possible_lead & ~in_trail);
    // A lead byte without a valid trail byte ends the chunks; the walk
    // drops it.  The trail byte of byte 31 is the byte after the chunk.
    const unsigned bad_trail =
        (bad_trail_bits >> 1) | ((ByteClasses.v[r[32]] & B_TRAIL_OK) ? 0u : 0x80000000u);
    const unsigned stop = leads & bad_trail;
    const unsigned pair_bits = leads | (leads << 1) | in_trail;
    const unsigned lead81 = bits_of(_mm256_cmpeq_epi8(v, splat(0x81)));
    if (pair_bits == 0xFFFFFFFFu && stop == 0) {
      // Double-byte characters only, the common chunk of Japanese text:
      // copied as they stand.
      _mm256_storeu_si256(reinterpret_cast<V*>(w), v);
      w += 32;
      const unsigned setters = leads & ~lead81;
      if (setters != 0) setter = r + (31u - static_cast<unsigned>(__builtin_clz(setters)));
      in_trail = leads >> 31;
      taken0 = 0;
      r += 32;
      continue;
    }
    const unsigned n = stop != 0 ? static_cast<unsigned>(__builtin_ctz(stop)) : 32u;
    const unsigned live = n == 32 ? 0xFFFFFFFFu : (1u << n) - 1;
    const V pair = byte_mask(pair_bits);
    const V high = _mm256_cmpgt_epi8(_mm256_setzero_si256(), v);
    const V ascii = _mm256_andnot_si256(_mm256_or_si256(pair, high), all);

    // ASCII: each kind by its own bit.
    const V digit = within(v, 0x30, 0x39);
    const V alpha = _mm256_or_si256(within(v, 0x41, 0x5A), within(v, 0x61, 0x7A));
    const V symbol = _mm256_andnot_si256(_mm256_or_si256(digit, alpha), within(v, 0x21, 0x7E));
    const V ascii_wide = _mm256_and_si256(
        ascii,
        _mm256_or_si256(
            _mm256_or_si256(_mm256_and_si256(digit, digits_on), _mm256_and_si256(alpha, alpha_on)),
            _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(v, splat(0x20)), space_on),
                            _mm256_and_si256(symbol, symbols_on))));
    V lead = _mm256_sub_epi8(splat(0x81), _mm256_or_si256(digit, alpha));  // 0x82 for alnum
    V trail = choose(ascii_wide, look_up<6>(ascii_trail, _mm256_sub_epi8(v, splat(0x20))), v);
    V wide = ascii_wide;
    V taken =
        _mm256_setr_epi32(taken0 ? 0xFF : 0, 0, 0, 0, 0, 0, 0, 0);  // taken by the letter before
    unsigned taker_bits = 0;

    // Half-width kana: letters, with the mark after them where they take it.
    if (kana) {
      const V half = _mm256_andnot_si256(pair, _mm256_and_si256(high, within(v, 0xA1, 0xDF)));
      if (bits_of(half) != 0) {
        const V next = load(r + 1);
        const V i = _mm256_sub_epi8(v, splat(0xA0));
        const V marks = look_up<4>(HalfMarkSteps[variant].v, i);
        const V voiced_gain = _mm256_or_si256(
            _mm256_and_si256(marks, splat(1)),
            _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_and_si256(marks, splat(4)), splat(4)),
                             splat(0x4F)));
        const V gain =
            _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(next, splat(0xDE)), voiced_gain),
                            _mm256_and_si256(_mm256_cmpeq_epi8(next, splat(0xDF)),
                                             _mm256_and_si256(marks, splat(2))));
        const V taker = _mm256_andnot_si256(_mm256_cmpeq_epi8(gain, _mm256_setzero_si256()), half);
        taker_bits = bits_of(taker);
        // One byte on, across the two halves of the register.
        taken = _mm256_or_si256(
            taken, _mm256_alignr_epi8(taker, _mm256_permute2x128_si256(taker, taker, 0x08), 15));
        const V letter =
            _mm256_andnot_si256(_mm256_cmpeq_epi8(v, splat(0xB0)), within(v, 0xA6, 0xDD));
        lead = choose(half, choose(letter, letter_lead, splat(0x81)), lead);
        trail = choose(
            half,
            _mm256_add_epi8(look_up<4>(HalfTrailSteps[variant].v, i), _mm256_and_si256(gain, half)),
            trail);
        wide = _mm256_or_si256(wide, _mm256_andnot_si256(taken, half));
      }
    }

    // Slots: the lead byte of each wide form, then the trail byte or the
    // byte itself; a taken mark writes neither.  Each half of the register
    // interleaves its own bytes: bytes 0-7 and 16-23 in `low`, 8-15 and
    // 24-31 in `hi`.
    V keep_lead = wide;
    V keep_byte = _mm256_andnot_si256(taken, all);
    if (stop != 0) {
      const V in_chunk = byte_mask(live);
      keep_lead = _mm256_and_si256(keep_lead, in_chunk);
      keep_byte = _mm256_and_si256(keep_byte, in_chunk);
    }
    const V low = _mm256_unpacklo_epi8(lead, trail);
    const V hi = _mm256_unpackhi_epi8(lead, trail);
    const unsigned keep_low = bits_of(_mm256_unpacklo_epi8(keep_lead, keep_byte));
    const unsigned keep_hi = bits_of(_mm256_unpackhi_epi8(keep_lead, keep_byte));
    pack16(&w, _mm256_castsi256_si128(low), keep_low & 0xFFFF);
    pack16(&w, _mm256_castsi256_si128(hi), keep_hi & 0xFFFF);
    pack16(&w, _mm256_extracti128_si256(low, 1), keep_low >> 16);
    pack16(&w, _mm256_extracti128_si256(hi, 1), keep_hi >> 16);

    // The class: from the last character that sets one.  Double-byte
    // characters with lead byte 0x81, kana punctuation, ･ ｰ, marks and the
    // classless bytes leave it as it was.
    const V setter_single = _mm256_or_si256(
        _mm256_cmpeq_epi8(v, splat(0x80)),
        _mm256_andnot_si256(_mm256_cmpeq_epi8(v, splat(0xB0)), within(v, 0xA6, 0xDD)));
    const unsigned setters =
        (bits_of(_mm256_or_si256(ascii, _mm256_andnot_si256(pair, setter_single))) |
         (leads & ~lead81)) &
        live;
    if (setters != 0) setter = r + (31u - static_cast<unsigned>(__builtin_clz(setters)));
    if (stop != 0) {
      r += n;  // at the lead byte without a trail byte
      in_trail = 0;
      taken0 = 0;
      break;
    }
    in_trail = leads >> 31;
    taken0 = taker_bits >> 31;
    r += 32;
  }
  if (setter != nullptr) {
    const unsigned char single = StartClasses.v[setter[0]];
    prev = single != 0xFF
               ? single
               : PairPrev[PairKinds.v[(ByteClasses.v[setter[0]] >> B_GROUP_SHIFT) & 3][setter[1]]];
  }
  // What the last chunk left half done: the trail byte of its last pair, or
  // the mark that its last letter took.
  if (in_trail) *w++ = *r;
  r += in_trail | taken0;
  *pp = r;
  *qq = w;
  *prev_class = prev;
}

#endif

}  // namespace

WidePlan make_wide_plan(WidthFlags flags) {
  const bool letters = (flags & (FULL_KATAKANA | FULL_HIRAGANA)) != 0;
  const bool kana_symbols = (flags & FULL_KANA_SYMBOLS) != 0;
  WidePlan plan{flags, false};
#if defined(KWZ_WIDE)
  // With letters but not the kana symbols, or the other way round, ･ ｰ and
  // the marks convert by the class before them: the walk follows it.
  plan.on = letters == kana_symbols && cpu_has_avx2();
#else
  (void)letters;
  (void)kana_symbols;
#endif
  return plan;
}

WideStop convert_wide_chunks(const unsigned char* in, unsigned char* out, const unsigned char* end,
                             const WidePlan& plan, std::uint8_t prev_class) {
#if defined(KWZ_WIDE)
  if (plan.on) wide_chunks(&in, &out, end, plan.flags, &prev_class);
#else
  (void)end;
  (void)plan;
#endif
  return {in, out, prev_class};
}

}  // namespace kwz

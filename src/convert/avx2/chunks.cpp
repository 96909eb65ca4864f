// Conversion to full width 32 bytes at a time, for flag words under which
// no double-byte character converts: the -e family.  Text mixes ASCII,
// double-byte characters and half-width kana in runs of a few bytes each; a
// walk that takes one run at a time guesses wrong at nearly every change of
// run.  Here every byte of a chunk is classified and converted at once, and
// the one or two output bytes of each are packed together by byte shuffles.
#include <cstring>

#include "avx2/shuffles.h"

namespace kwz {
namespace avx2 {

namespace {

// The trail bytes of the full-width forms of the half-width bytes 0xA0-0xDF
// when letters and kana symbols convert, by letter variant as Letters (0 for
// 0xA0, which stays), and which marks each letter takes: bit 0 ﾞ (its trail
// byte gains 1), bit 1 ﾟ (it gains 2), bit 2 ﾞ making ｳ ヴ (it gains 0x4F).
// A mark never changes the lead byte: 0x81 for the kana symbols, ･ ｰ and the
// marks alone, the one of the letter variant for letters.  `fits` says that
// the forms of the variant can be put so; where they cannot, the chunks
// leave that variant to the walk.
struct KanaFullTable {
  alignas(16) unsigned char trail[4][64];
  alignas(16) unsigned char marks[4][64];
  unsigned char letter_lead[4];
  unsigned char symbol_lead;
  bool fits[4];
};

constexpr unsigned char VU_GAIN = 0x4F;  // ｳ to ヴ, on the trail byte

constexpr KanaFullTable make_kana_full() {
  KanaFullTable t{};
  t.symbol_lead = static_cast<unsigned char>(HighFull.code[HalfKanaRanges.r[0].lo] >> 8);
  for (int variant = 0; variant < 4; ++variant) {
    bool fits = true;
    for (int b = 0xA1; b <= 0xDF; ++b) {
      const int i = b - 0xA0;
      unsigned code = HighFull.code[b];
      if (LetterBytes.has(b)) {
        const LetterForms& f = Letters.v[variant][b - 0xA6];
        code = f.code;
        if (t.letter_lead[variant] == 0) {
          t.letter_lead[variant] = static_cast<unsigned char>(code >> 8);
        }
        fits = fits && (code >> 8) == t.letter_lead[variant];
        if (f.voiced == code + 1) {
          t.marks[variant][i] |= 1;
        } else if (f.voiced == code + VU_GAIN) {
          t.marks[variant][i] |= 4;
        } else {
          fits = fits && f.voiced == 0;
        }
        if (f.semi == code + 2) {
          t.marks[variant][i] |= 2;
        } else {
          fits = fits && f.semi == 0;
        }
      } else {
        fits = fits && (code >> 8) == t.symbol_lead;
      }
      t.trail[variant][i] = static_cast<unsigned char>(code);
    }
    t.fits[variant] = fits;
  }
  return t;
}

// Derived from Letters and HighFull.
constexpr KanaFullTable KanaFull = make_kana_full();
static_assert(KanaFull.letter_lead[1] == 0x83 && KanaFull.letter_lead[0] == 0x82 &&
                  KanaFull.trail[1][0xB6 - 0xA0] == 0x4A && KanaFull.marks[1][0xB6 - 0xA0] == 1 &&
                  KanaFull.marks[1][0xB3 - 0xA0] == 4 && KanaFull.marks[3][0xCA - 0xA0] == 1 &&
                  KanaFull.marks[1][0xCA - 0xA0] == 3 && KanaFull.trail[0][0xDE - 0xA0] == 0x4A,
              "ｶ takes ﾞ, ｳﾞ is ヴ, ﾊﾟ apart under -eo, ﾞ alone");
// The tables cover the half-width kana, which start at 0xA1 and end at 0xDF.
static_assert(HalfKanaRanges.r[0].lo == 0xA1 && HalfKanaRanges.r[0].hi == 0xDF,
              "the half-width kana are 0xA1-0xDF");

// The letters that take a mark, by letter variant, as runs of bytes that a
// range test finds without a table: those that take ﾞ (two runs, an empty
// one taking nothing), ﾟ, and ﾞ making ｳ ヴ (one run each).  Where a
// variant's letters need more runs, `fits` is false and the chunks leave
// that variant to the walk.
struct MarkRunTable {
  ByteRange voiced[4][2], semi[4], vu[4];
  bool fits[4];
};

constexpr MarkRunTable make_mark_runs() {
  MarkRunTable t{};
  for (int variant = 0; variant < 4; ++variant) {
    t.fits[variant] = true;
    for (int bit = 0; bit < 3; ++bit) {
      ByteRange runs[2] = {{0xFF, 0x00}, {0xFF, 0x00}};
      int n = 0;
      for (int b = 0xA1; b <= 0xDF; ++b) {
        if (!(KanaFull.marks[variant][b - 0xA0] & (1 << bit))) continue;
        if (n > 0 && runs[n - 1].hi == b - 1) {
          runs[n - 1].hi = static_cast<unsigned char>(b);
          continue;
        }
        if (n == (bit == 0 ? 2 : 1)) {
          t.fits[variant] = false;
          break;
        }
        runs[n++] = {static_cast<unsigned char>(b), static_cast<unsigned char>(b)};
      }
      if (bit == 0) {
        t.voiced[variant][0] = runs[0];
        t.voiced[variant][1] = runs[1];
      } else {
        (bit == 1 ? t.semi : t.vu)[variant] = runs[0];
      }
    }
  }
  return t;
}

// Derived from KanaFull.marks.
constexpr MarkRunTable MarkRuns = make_mark_runs();
static_assert(MarkRuns.voiced[1][0].lo == 0xB6 && MarkRuns.voiced[1][1].hi == 0xCE &&
                  MarkRuns.vu[1].lo == 0xB3 && MarkRuns.semi[1].lo == 0xCA && MarkRuns.fits[1],
              "ｶ-ﾄ and ﾊ-ﾎ take ﾞ, ｳ makes ヴ, ﾊ-ﾎ take ﾟ");

// The half-width bytes that convert by their own flag or by the class before them.
inline constexpr ByteRanges<2> DotBarRanges =
    ranges_of<2>(byte_set([](int b) { return class_bits(b) == B_DOT_BAR; }));
inline constexpr ByteRanges<1> MarkRanges =
    ranges_of<1>(byte_set([](int b) { return class_bits(b) == B_MARK; }));
inline constexpr ByteRanges<1> KanaPunctRanges =
    ranges_of<1>(byte_set([](int b) { return class_bits(b) == B_KANA_PUNCT; }));

constexpr StepTable<64> KanaTrailSteps[4] = {
    table_steps(KanaFull.trail[0]), table_steps(KanaFull.trail[1]), table_steps(KanaFull.trail[2]),
    table_steps(KanaFull.trail[3])};

// The class that the character starting at `setter` leaves: it sets one and
// is no double-byte character whose class is kept.
unsigned char class_set_at(const unsigned char* setter) {
  const unsigned k = class_bits(setter[0]);
  if (k != B_LEAD) return ClassAfterByte[k];
  return PairClasses.v[PairKinds.v[lead_group(setter[0])][setter[1]]];
}

// With `Ascii`, some ASCII converts; without it (-eh, -ekn) none does, and
// the chunks leave out the work for it.  With `PairStops`, under flag words
// that convert double-byte characters too (-e -j on text with half-width
// kana), the chunks end before each pair that they cannot copy: every pair
// of lead 0x81 (whose class may depend on the flags), and those of lead 0x82
// and 0x83 that `pairs` names, those that may convert.  With `Look` they
// look up the pairs of one lead byte instead (the hiragana, dense in
// such text), the first output byte by the byte after the lead byte, the
// second by the trail byte, and pack what each byte writes: nothing (the
// trail byte of a pair that becomes one byte), one byte or two.
template <bool Ascii, bool PairStops, bool Look>
KWZ_AVX2 ChunkStop chunks(const unsigned char* r, unsigned char* w, const unsigned char* end,
                          WidthFlags f, std::uint8_t prev, const ChunkPairs* pairs) {
  const AsciiOn ascii_on_here = ascii_on(f);
  const bool letters = (f & (FULL_KATAKANA | FULL_HIRAGANA)) != 0;
  const bool kana_symbols = (f & FULL_KANA_SYMBOLS) != 0;
  // With letters but not the kana symbols, or the other way round, ･ ｰ and
  // the marks convert by the class before them.
  const bool by_class = letters != kana_symbols;
  const unsigned on_letters = letters ? 0xFFFFFFFFu : 0;
  const unsigned on_symbols = kana_symbols ? 0xFFFFFFFFu : 0;
  const unsigned variant = letter_variant(f);
  const V letter_lead = splat(KanaFull.letter_lead[variant]);
  const RangeTest voiced0 = range_test(MarkRuns.voiced[variant][0]);
  const RangeTest voiced1 = range_test(MarkRuns.voiced[variant][1]);
  const RangeTest semi = range_test(MarkRuns.semi[variant]);
  const RangeTest vu = range_test(MarkRuns.vu[variant]);
  const V all = splat(0xFF);
  const RangeTest stop1 = range_test(PairStops ? pairs->stops[0] : ByteRange{0xFF, 0});
  const RangeTest stop2 = range_test(PairStops ? pairs->stops[1] : ByteRange{0xFF, 0});
  const RangeTest look_span = range_test(Look ? pairs->look_span : ByteRange{0xFF, 0});
  const V look_lead = splat(Look ? pairs->look_lead : 0);
  const V look_lo = splat(Look ? pairs->look_lo : 0);
  unsigned looked0 = 0;  // byte 0 is the trail byte of a pair looked up in the last chunk

  // The chunks step 32 bytes at a time whatever they hold, so that no load
  // waits for the last chunk to be worked out; a pair or a letter with its
  // mark may stand across two chunks.
  const unsigned char* setter = nullptr;      // the last character that sets the class
  bool after_letter = prev == CLS_HALF_KANA;  // the class so far is a half-width letter's
  unsigned in_trail = 0;  // byte 0 is the trail byte of the last chunk's last lead byte
  unsigned taken0 = 0;    // byte 0 is a mark that the last chunk's last letter takes
  V last_trail = _mm256_setzero_si256();  // the last chunk's trail bytes, for that mark
  while (end - r > 32) {
    const V v = load(r);
    const unsigned possible_lead = bits_of(lead_bytes(v));
    const unsigned bad_trail_bits = no_trail_bits(v);
    const unsigned leads = static_cast<unsigned>(lead_starts(possible_lead, in_trail));
    // A lead byte without a valid trail byte ends the chunks; the walk
    // drops it.  The trail byte of byte 31 is the byte after the chunk.
    const unsigned bad_trail =
        (bad_trail_bits >> 1) | ((ByteClasses.v[r[32]] & B_TRAIL_OK) ? 0u : 0x80000000u);
    unsigned stop = leads & bad_trail;
    unsigned looked = 0;  // the lead bytes of the pairs looked up
    const V next = PairStops ? load(r + 1) : v;
    if (PairStops) {
      stop |=
          leads & bits_of(_mm256_or_si256(
                      _mm256_cmpeq_epi8(v, splat(0x81)),
                      _mm256_or_si256(
                          _mm256_and_si256(_mm256_cmpeq_epi8(v, splat(0x82)), in(next, stop1)),
                          _mm256_and_si256(_mm256_cmpeq_epi8(v, splat(0x83)), in(next, stop2)))));
    }
    if (Look) {
      looked = leads & ~stop &
               bits_of(_mm256_and_si256(_mm256_cmpeq_epi8(v, look_lead), in(next, look_span)));
    }
    const unsigned pair_bits = leads | (leads << 1) | in_trail;
    const unsigned keeping_leads = bits_of(in_ranges(v, ClassKeepingLeadRanges));
    if (pair_bits == 0xFFFFFFFFu && stop == 0 && (looked | looked0) == 0) {
      // Double-byte characters only, the common chunk of Japanese text:
      // copied as they stand.
      store(w, v);
      w += 32;
      const unsigned setters = leads & ~keeping_leads;
      if (setters != 0) {
        setter = r + (31u - static_cast<unsigned>(__builtin_clz(setters)));
        after_letter = false;
      }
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
    V lead = v, trail = v, full = _mm256_setzero_si256();
    if (Ascii) {
      const AsciiForms forms = ascii_forms(v, ascii_on_here);
      full = _mm256_and_si256(ascii, forms.full);
      lead = forms.lead;
      trail = _mm256_blendv_epi8(v, forms.trail, full);
    }
    V taken =
        _mm256_setr_epi32(taken0 ? 0xFF : 0, 0, 0, 0, 0, 0, 0, 0);  // taken by the letter before
    unsigned taker_bits = 0;

    // The class: from the last character that sets one.  Double-byte
    // characters whose class is kept, kana punctuation, ･ ｰ, marks and the
    // classless bytes leave it as it was.
    const unsigned letter_bits = bits_of(in_ranges(v, LetterRanges)) & ~pair_bits & live;
    const unsigned setters =
        (bits_of(
             _mm256_or_si256(ascii, _mm256_andnot_si256(pair, in_ranges(v, HighSingleRanges)))) |
         letter_bits | (leads & ~keeping_leads)) &
        live;

    // Half-width kana: letters, with the mark after them where they take it.
    if (letters || kana_symbols) {
      const V half = _mm256_andnot_si256(pair, in_ranges(v, HalfKanaRanges));
      if (bits_of(half) != 0) {
        const V next = load(r + 1);
        const V i = _mm256_sub_epi8(v, splat(0xA0));
        // The gain of each letter's trail byte by the mark after it.
        V gain = _mm256_setzero_si256();
        if (letters) {
          const V voiced_gain = _mm256_or_si256(
              _mm256_and_si256(_mm256_or_si256(in(v, voiced0), in(v, voiced1)), splat(1)),
              _mm256_and_si256(in(v, vu), splat(VU_GAIN)));
          gain = _mm256_or_si256(
              _mm256_and_si256(_mm256_cmpeq_epi8(next, splat(VOICED_MARK)), voiced_gain),
              _mm256_and_si256(_mm256_cmpeq_epi8(next, splat(SEMI_VOICED_MARK)),
                               _mm256_and_si256(in(v, semi), splat(2))));
        }
        const V taker = _mm256_andnot_si256(_mm256_cmpeq_epi8(gain, _mm256_setzero_si256()), half);
        taker_bits = bits_of(taker);
        // One byte on, across the two halves of the register.
        taken = _mm256_or_si256(
            taken, _mm256_alignr_epi8(taker, _mm256_permute2x128_si256(taker, taker, 0x08), 15));
        const V letter = in_ranges(v, LetterRanges);
        V converts = _mm256_andnot_si256(taken, half);
        if (by_class) {
          // ･ ｰ and the marks standing alone by the class before them, as
          // the additions carry a letter's class through the bytes that
          // keep it; the punctuation by its flag, the letters by theirs.
          const std::uint64_t through = letter_bits | ~std::uint64_t{setters};
          const std::uint64_t sum = through + letter_bits + after_letter;
          const unsigned after = static_cast<unsigned>((through & ~sum) | letter_bits);
          const unsigned before = after << 1 | after_letter;
          const unsigned dot_bar = bits_of(in_ranges(v, DotBarRanges));
          const unsigned mark = bits_of(in_ranges(v, MarkRanges));
          const unsigned punct = bits_of(in_ranges(v, KanaPunctRanges));
          converts = _mm256_and_si256(
              converts, byte_mask((letter_bits & on_letters) | (punct & on_symbols) |
                                  (dot_bar & ((before & on_letters) | (~before & on_symbols))) |
                                  (mark & (on_symbols | (before & on_letters)))));
        }
        lead = _mm256_blendv_epi8(
            lead, _mm256_blendv_epi8(splat(KanaFull.symbol_lead), letter_lead, letter), converts);
        trail = _mm256_blendv_epi8(
            trail,
            _mm256_add_epi8(look_up<4>(KanaTrailSteps[variant].v, i), _mm256_and_si256(gain, half)),
            converts);
        // A letter and the mark it takes write one byte each, so that every
        // byte keeps its byte slot: the letter its lead byte, the mark the
        // letter's trail byte (from the last chunk for byte 0).
        const V trail_before =
            _mm256_alignr_epi8(trail, _mm256_permute2x128_si256(last_trail, trail, 0x21), 15);
        last_trail = trail;
        trail = _mm256_blendv_epi8(_mm256_blendv_epi8(trail, lead, taker), trail_before, taken);
        full = _mm256_andnot_si256(taker, _mm256_or_si256(full, converts));
      }
    }

    // The pairs looked up: their output bytes over their own, the second
    // byte of those that become one byte left out.
    unsigned drop = 0;
    if (Look && (looked | looked0) != 0) {
      const unsigned trails = looked << 1 | looked0;
      const V second = look_up_wide<6>(pairs->second, _mm256_sub_epi8(v, look_lo));
      trail = _mm256_blendv_epi8(
          _mm256_blendv_epi8(trail, look_up_wide<6>(pairs->first, _mm256_sub_epi8(next, look_lo)),
                             byte_mask(looked)),
          second, byte_mask(trails));
      drop = trails & bits_of(_mm256_cmpeq_epi8(second, _mm256_setzero_si256()));
    }

    // Slots: the lead byte of each full-width form, then the trail byte or
    // the byte itself.  Past a stop they are written but do not count.  The
    // last eight bytes write up to 64 bytes past `from`, within the output
    // of the 33 or more bytes left in the input.
    const unsigned grow = bits_of(full) & live;
    unsigned char* const from = w;
    if (Look && drop != 0) {
      pack_three_way(&w, lead, trail, full, byte_mask(drop));
    } else {
      pack_grown(&w, lead, trail, grow);
    }

    if (setters != 0) {
      const unsigned last = 31u - static_cast<unsigned>(__builtin_clz(setters));
      setter = r + last;
      after_letter = (letter_bits >> last) & 1;
    }
    if (stop != 0) {
      w = from + n + static_cast<unsigned>(__builtin_popcount(grow)) -
          static_cast<unsigned>(__builtin_popcount(drop & live));
      r += n;  // at the lead byte without a trail byte, or a pair left to others
      in_trail = 0;
      taken0 = 0;
      looked0 = 0;
      break;
    }
    in_trail = leads >> 31;
    taken0 = taker_bits >> 31;
    looked0 = looked >> 31;
    r += 32;
  }
  if (setter != nullptr) prev = class_set_at(setter);
  // What the last chunk left half done: the trail byte of its last pair, or
  // the mark that its last letter took, which writes the letter's trail byte.
  if (looked0) {
    // The pair's first byte is written; its second, if it has one.
    const std::uint32_t out = pairs->outputs[*r];
    if ((out >> 24) == 2) *w++ = static_cast<unsigned char>(out >> 8);
  } else if (in_trail) {
    *w++ = *r;
  }
  if (taken0) *w++ = static_cast<unsigned char>(_mm256_extract_epi8(last_trail, 31));
  r += in_trail | taken0;
  return {r, w, prev};
}

}  // namespace

bool chunks_serve(WidthFlags flags) {
  return AsciiLeadsByKind && KanaFull.fits[letter_variant(flags)] &&
         MarkRuns.fits[letter_variant(flags)];
}

ChunkStop chunks_to_full(const unsigned char* in, unsigned char* out, const unsigned char* end,
                         WidthFlags flags, std::uint8_t prev_class, const ChunkPairs* pairs) {
  const bool ascii = (flags & ASCII_FLAGS) != 0;
  if (pairs != nullptr && pairs->look_lead != 0) {
    return ascii ? chunks<true, true, true>(in, out, end, flags, prev_class, pairs)
                 : chunks<false, true, true>(in, out, end, flags, prev_class, pairs);
  }
  if (pairs != nullptr) {
    return ascii ? chunks<true, true, false>(in, out, end, flags, prev_class, pairs)
                 : chunks<false, true, false>(in, out, end, flags, prev_class, pairs);
  }
  return ascii ? chunks<true, false, false>(in, out, end, flags, prev_class, nullptr)
               : chunks<false, false, false>(in, out, end, flags, prev_class, nullptr);
}

}  // namespace avx2
}  // namespace kwz

// Conversion 64 bytes at a time for flag words that convert double-byte
// characters: the -j family, and -e -j.  In Japanese text few pairs convert
// under them (katakana, full-width letters, digits and symbols), while the
// walk would change run every few bytes between ASCII, kanji and kana.  Here
// the pairs that may convert are found by masks and put one by one: between
// copies of the bytes before them when no single byte converts, else over
// their own bytes in a copy of the block, whose ASCII then becomes full-width
// forms as in the -e chunks.
#include "avx2/shuffles.h"

namespace kwz {
namespace avx2 {

namespace {

// For each of the 27 blocks of PairSteps, without and with ・゛゜ー (which
// convert by the class before them): the trail bytes whose pairs convert, as
// two spans (empty where lo > hi), the first trail byte alone and the rest, so that the
// ideographic space does not bring 、。 with it.  A pair outside its spans
// never converts, so only those inside are looked at.
struct CandidateSpanTable {
  ByteRange v[27][2][2];
};

constexpr CandidateSpanTable make_candidate_spans() {
  CandidateSpanTable s{};
  for (unsigned block = 0; block < 27; ++block) {
    for (int by_class = 0; by_class < 2; ++by_class) {
      ByteRange span[2] = {{0xFF, 0x00}, {0xFF, 0x00}};
      for (int t = TrailSpanRanges.r[0].lo; t < 256; ++t) {
        const std::uint32_t w = PairSteps.v[block * 256 + t];
        const bool converts = (w & 0xFFFFu) != 0 || (w >> 24) != 2;
        if (!converts && !(by_class && (w & STEP_BY_CLASS))) continue;
        ByteRange& part = span[t != TrailSpanRanges.r[0].lo];
        if (t < part.lo) part.lo = static_cast<unsigned char>(t);
        if (t > part.hi) part.hi = static_cast<unsigned char>(t);
      }
      s.v[block][by_class][0] = span[0];
      s.v[block][by_class][1] = span[1];
    }
  }
  return s;
}

// Derived from PairSteps.
inline constexpr CandidateSpanTable CandidateSpans = make_candidate_spans();
static_assert(TrailSpanRanges.r[0].lo == 0x40, "trail bytes start at 0x40");
static_assert(CandidateSpans.v[25][0][1].lo == 0x41 && CandidateSpans.v[25][0][1].hi == 0x94 &&
                  CandidateSpans.v[24][1][1].lo > CandidateSpans.v[24][1][1].hi &&
                  CandidateSpans.v[16 + 3][0][1].lo == 0x4F &&
                  CandidateSpans.v[16 + 3][0][1].hi == 0x9A,
              "-jk: katakana up to ヴ; no katakana without it; -jd -ja: ０ to ｚ");
static_assert(CandidateSpans.v[1][0][0].lo == 0x40 && CandidateSpans.v[1][0][1].lo == 0x43 &&
                  CandidateSpans.v[1][1][1].lo == 0x43 && CandidateSpans.v[3][0][1].lo == 0x41,
              "-jp: the space and the symbols from ，, not 、。; with -jn from 、");

// The pairs of lead bytes 0x81-0x83 are the only ones that convert.
static_assert(CandidateSpans.v[26][1][0].lo > 0xFC && CandidateSpans.v[26][1][1].lo > 0xFC,
              "no pair of the other lead bytes converts");

// The class that the characters of the block at `r` before byte `pos` leave,
// by the last of them that sets one; `starts` has a bit for each character
// start, `pairs` for each that starts a pair.  `prev` is the class at the
// start of the block.
inline std::uint8_t class_before(const unsigned char* r, std::uint64_t starts, std::uint64_t pairs,
                                 unsigned pos, const Plan& plan, std::uint8_t prev) {
  std::uint64_t m = pos == 64 ? starts : starts & ((std::uint64_t{1} << pos) - 1);
  while (m != 0) {
    const unsigned s = 63u - static_cast<unsigned>(__builtin_clzll(m));
    const unsigned char e = (pairs >> s) & 1
                                ? plan.pair_prev[PairKinds.v[lead_group(r[s])][r[s + 1]]]
                                : ClassAfterByte[class_bits(r[s])];
    if (!(e & CLASS_KEPT)) return e;
    m ^= std::uint64_t{1} << s;
  }
  return prev;
}

// The output of the pair that starts at byte `at` of the block at `r`, by
// PairSteps from `base` (where each group's block starts, by lead byte -
// 0x81) and the class before it: its bytes in order, and how many count.
struct PairOut {
  std::uint16_t bytes;
  unsigned length;
};

inline PairOut pair_out(const unsigned char* r, unsigned at, const std::uint16_t* base,
                        std::uint64_t starts, std::uint64_t pairs, const Plan& plan,
                        std::uint8_t prev) {
  std::uint16_t pair;
  std::memcpy(&pair, r + at, 2);
  const auto trail = static_cast<unsigned char>(pair >> 8);
  std::uint32_t step = PairSteps.v[base[(pair & 0xFF) - 0x81] + trail];
  if (step & STEP_BY_CLASS) {
    step =
        step_after_class(step, pair, trail, plan, class_before(r, starts, pairs, at, plan, prev));
  }
  return {static_cast<std::uint16_t>(pair ^ step), step >> 24};
}

KWZ_AVX2 inline void copy64(unsigned char* w, const unsigned char* r) {
  store(w, load(r));
  store(w + 32, load(r + 32));
}

// With `Ascii`, under flag words that also turn ASCII into full-width forms
// (-e -j): the block's bytes, those pairs put over their own, become slots of
// a lead byte and a byte, packed as the -e chunks pack theirs.  A block with
// a single byte 0x80-0xFF (half-width kana, which the walk converts) ends
// them.
template <bool Ascii>
KWZ_AVX2 ChunkStop pairs(const unsigned char* r, unsigned char* w, const unsigned char* end,
                         WidthFlags f, const Plan& plan, std::uint8_t prev) {
  const V digits_on = _mm256_set1_epi8(static_cast<char>((f & FULL_DIGITS) ? 0xFF : 0));
  const V alpha_on = _mm256_set1_epi8(static_cast<char>((f & FULL_ALPHA) ? 0xFF : 0));
  const V space_on = _mm256_set1_epi8(static_cast<char>((f & FULL_SPACE) ? 0xFF : 0));
  const V symbols_on = _mm256_set1_epi8(static_cast<char>((f & FULL_SYMBOLS) ? 0xFF : 0));
  const unsigned char* const ascii_trail = AsciiTrailSteps[(f & BACKSLASH_FULL) ? 1 : 0].v;
  const int by_class = (plan.pair_conv_any >> K_KANA_CONTEXT) & 1;
  auto spans = [&](int group) -> const ByteRange(&)[2] {
    return CandidateSpans.v[plan.step_base[group] / 256][by_class];
  };
  // Lead 0x81 by both spans; the others by one that holds both.
  auto hull = [](const ByteRange(&s)[2]) {
    return s[0].lo > s[0].hi ? s[1] : ByteRange{s[0].lo, s[1].lo > s[1].hi ? s[0].hi : s[1].hi};
  };
  const RangeTest first0 = range_test(spans(0)[0]), rest0 = range_test(spans(0)[1]);
  const RangeTest all1 = range_test(hull(spans(1))), all2 = range_test(hull(spans(2)));
  static_assert(lead_group(0x81) == 0 && lead_group(0x82) == 1 && lead_group(0x83) == 2,
                "groups 0-2 are the lead bytes 0x81-0x83");
  // Where each group's block of PairSteps starts, by lead byte - 0x81.
  const std::uint16_t base[3] = {plan.step_base[0], plan.step_base[1], plan.step_base[2]};
  const V lead0 = _mm256_set1_epi8(static_cast<char>(0x81));
  const V lead1 = _mm256_set1_epi8(static_cast<char>(0x82));
  const V lead2 = _mm256_set1_epi8(static_cast<char>(0x83));
  auto candidates = [&](V v, V next) KWZ_AVX2 {
    const V in0 = _mm256_or_si256(in(next, first0), in(next, rest0));
    return bits_of(_mm256_or_si256(
        _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(v, lead0), in0),
                        _mm256_and_si256(_mm256_cmpeq_epi8(v, lead1), in(next, all1))),
        _mm256_and_si256(_mm256_cmpeq_epi8(v, lead2), in(next, all2))));
  };
  // Each block starts at a character start; its copies read and write 64
  // bytes from where they start, within the 128 left in the input.  The
  // output is never longer than the input without `Ascii`, and at most twice
  // as long with it, where the last 8-slot pack of a block writes up to 8
  // bytes beyond its 128: all within the 2n bytes of the output.
  while (end - r >= 128) {
    const V a0 = load(r), a1 = load(r + 32);
    const V n0 = load(r + 1), n1 = load(r + 33);
    const std::uint64_t possible_lead =
        bits_of(lead_bytes(a0)) | std::uint64_t{bits_of(lead_bytes(a1))} << 32;
    const std::uint64_t leads = lead_starts(possible_lead);
    // A lead byte without a valid trail byte: the walk takes the block.
    const std::uint64_t no_trail = no_trail_bits(n0) | std::uint64_t{no_trail_bits(n1)} << 32;
    if (leads & no_trail) break;
    // A pair at byte 63 goes to the next block.
    const unsigned cut = static_cast<unsigned>(leads >> 63);
    const unsigned length = 64 - cut;
    const std::uint64_t live = ~std::uint64_t{0} >> cut;
    const std::uint64_t starts = ~(leads << 1) & live;
    std::uint64_t take =
        (candidates(a0, n0) | std::uint64_t{candidates(a1, n1)} << 32) & leads & live;
    if (Ascii) {
      const std::uint64_t high = bits_of(a0) | std::uint64_t{bits_of(a1)} << 32;
      const std::uint64_t pair_bytes = leads | leads << 1;
      if (high & ~pair_bytes & live) break;
      unsigned char block[64];
      store(block, a0);
      store(block + 32, a1);
      std::uint64_t keep_byte = live;
      for (; take != 0; take &= take - 1) {
        const auto at = static_cast<unsigned>(__builtin_ctzll(take));
        const PairOut out = pair_out(r, at, base, starts, leads, plan, prev);
        std::memcpy(block + at, &out.bytes, 2);
        keep_byte &= ~(std::uint64_t{out.length == 1} << (at + 1));
      }
      for (int h = 0; h < 2; ++h) {
        const V v = h == 0 ? a0 : a1;
        const V bytes = load(block + 32 * h);
        const auto pairs_here = static_cast<unsigned>(pair_bytes >> (32 * h));
        // ASCII: each kind by its own bit; the bytes of pairs are no ASCII.
        const V digit = in_ranges(v, DigitRanges);
        const V alpha = in_ranges(v, AlphaRanges);
        const V alnum = _mm256_or_si256(digit, alpha);
        const V symbol = _mm256_andnot_si256(alnum, in_ranges(v, PrintableRanges));
        const V full = _mm256_andnot_si256(
            byte_mask(pairs_here),
            _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(digit, digits_on),
                                            _mm256_and_si256(alpha, alpha_on)),
                            _mm256_or_si256(_mm256_and_si256(in_ranges(v, SpaceRanges), space_on),
                                            _mm256_and_si256(symbol, symbols_on))));
        const V lead = _mm256_sub_epi8(splat(AsciiSymbolLead), alnum);
        const V trail = _mm256_blendv_epi8(
            bytes, look_up<6>(ascii_trail, _mm256_sub_epi8(v, splat(0x20))), full);
        pack_slots(&w, lead, trail, full, byte_mask(static_cast<unsigned>(keep_byte >> (32 * h))));
      }
      prev = class_before(r, starts, leads, length, plan, prev);
      r += length;
      continue;
    }
    unsigned from = 0;  // the first byte not yet written
    while (take != 0) {
      const auto at = static_cast<unsigned>(__builtin_ctzll(take));
      take &= take - 1;
      copy64(w, r + from);
      w += at - from;
      const PairOut out = pair_out(r, at, base, starts, leads, plan, prev);
      std::memcpy(w, &out.bytes, 2);
      w += out.length;
      from = at + 2;
    }
    copy64(w, r + from);
    w += length - from;
    prev = class_before(r, starts, leads, length, plan, prev);
    r += length;
  }
  return {r, w, prev};
}

}  // namespace

// The flags that act on pairs alone: with no other, no single byte converts.
constexpr WidthFlags PAIRS_ONLY = 0x00FF | MARKS_SEPARATE;
static_assert((ASCII_FLAGS & PAIRS_ONLY) == 0 && (FULL_KATAKANA & PAIRS_ONLY) == 0,
              "the low byte of the flags is the to-half-width options and -y-");

// Flag words that convert no single byte, or whose ASCII forms lead by kind.
bool pairs_serve(WidthFlags flags) { return AsciiLeadsByKind || (flags & ~PAIRS_ONLY) == 0; }

ChunkStop pairs_to_half(const unsigned char* in, unsigned char* out, const unsigned char* end,
                        WidthFlags flags, const Plan& plan, std::uint8_t prev_class) {
  if ((flags & ~PAIRS_ONLY) == 0) {
    return pairs<false>(in, out, end, flags, plan, prev_class);
  }
  return pairs<true>(in, out, end, flags, plan, prev_class);
}

}  // namespace avx2
}  // namespace kwz

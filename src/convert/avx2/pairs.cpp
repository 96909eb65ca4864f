// Conversion 64 bytes at a time for flag words that convert double-byte
// characters: the -j family, and -e -j.  In Japanese text few pairs convert
// under them (katakana, full-width letters, digits and symbols), while the
// walk would change run every few bytes between ASCII, kanji and kana.  Here
// the pairs that may convert are found by masks and put one by one between
// copies of the bytes before them.  Where one kind of kana alone converts
// (-jh, -jk), every hiragana or katakana may, and they are looked up 32
// bytes at a time instead, the block then packed; so are the katakana under
// -e -j, whose packing also turns ASCII into full-width forms as the -e
// chunks do.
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
// by the last of them that sets one, or CLASS_KEPT where none does; `starts`
// has a bit for each character start, `pairs` for each that starts a pair.
inline std::uint8_t class_in(const unsigned char* r, std::uint64_t starts, std::uint64_t pairs,
                             unsigned pos, const Plan& plan) {
  std::uint64_t m = pos == 64 ? starts : starts & ((std::uint64_t{1} << pos) - 1);
  while (m != 0) {
    const unsigned s = 63u - static_cast<unsigned>(__builtin_clzll(m));
    const unsigned char e = (pairs >> s) & 1
                                ? plan.pair_prev[PairKinds.v[lead_group(r[s])][r[s + 1]]]
                                : ClassAfterByte[class_bits(r[s])];
    if (!(e & CLASS_KEPT)) return e;
    m ^= std::uint64_t{1} << s;
  }
  return CLASS_KEPT;
}

// The class at the start of a block, worked out where it is needed (before
// ・゛゜ー, and where the blocks stop): a block with a byte below 0x80, which
// sets the class, leaves the class that its own characters give, so it is
// kept to be looked at then; any other block is looked at once.
static_assert(ClassAfterByte[B_ASCII] == CLS_SINGLE, "every byte below 0x80 sets the class");
struct BlockClass {
  std::uint8_t known;                // the class, or the one before `r` while r is set
  const unsigned char* r = nullptr;  // the last block, not looked at yet
  std::uint64_t starts = 0, pairs = 0;
  unsigned length = 0;

  std::uint8_t get(const Plan& plan) {
    if (r != nullptr) {
      const std::uint8_t e = class_in(r, starts, pairs, length, plan);
      known = e == CLASS_KEPT ? known : e;
      r = nullptr;
    }
    return known;
  }
  // After the block at `b`, which has a byte below 0x80 where `ascii`.
  void after(const unsigned char* b, std::uint64_t b_starts, std::uint64_t b_pairs,
             unsigned b_length, bool ascii, const Plan& plan) {
    if (!ascii) {
      get(plan);
      const std::uint8_t e = class_in(b, b_starts, b_pairs, b_length, plan);
      known = e == CLASS_KEPT ? known : e;
      return;
    }
    r = b;
    starts = b_starts;
    pairs = b_pairs;
    length = b_length;
  }
};

// PairSteps with each step applied to its pair, for the blocks of lead bytes
// 0x81-0x83: in bits 0-15 the pair's output bytes in order, the rest as in
// PairSteps (bits 24-31 how many bytes count).  A pair's output is one load
// by its lead and trail byte.
struct PairOutputTable {
  std::uint32_t v[26 * 256];
};

constexpr PairOutputTable make_pair_outputs() {
  PairOutputTable s{};
  for (unsigned block = 0; block < 26; ++block) {
    const unsigned lead = 0x81u + static_cast<unsigned>(step_block(block).group);
    for (unsigned t = 0; t < 256; ++t) {
      s.v[block * 256 + t] = PairSteps.v[block * 256 + t] ^ (lead | t << 8);
    }
  }
  return s;
}

// Derived from PairSteps.
inline constexpr PairOutputTable PairOutputs = make_pair_outputs();
static_assert(PairOutputs.v[256 * (16 + 4) + 0xAA] == (0xDEB6u | 2u << 24 | CLS_HIRAGANA << 16) &&
                  PairOutputs.v[256 * 25 + 0x93] == (0xDDu | 1u << 24 | CLS_KATAKANA << 16),
              "が gives ｶﾞ under -jh, ン gives ﾝ under -jk");

// The output word (as PairOutputs) of the pair that starts at byte `at` of
// the block at `r`, by `outputs` (each group's block of PairOutputs, by lead
// byte - 0x81) and, for ・゛゜ー, the class before it.
inline std::uint32_t pair_output(const unsigned char* r, std::size_t at,
                                 const std::uint32_t* const* outputs, std::uint64_t starts,
                                 std::uint64_t pairs, const Plan& plan, BlockClass& prev) {
  const std::size_t lead = r[at];
  const unsigned char trail = r[at + 1];
  const std::uint32_t out = outputs[lead - 0x81][trail];
  if (!(out & STEP_BY_CLASS)) return out;
  // Back to the step of PairSteps and its pair, and again.
  const auto pair = static_cast<std::uint16_t>(lead | unsigned{trail} << 8);
  const std::uint8_t e = class_in(r, starts, pairs, static_cast<unsigned>(at), plan);
  const unsigned cls = e == CLASS_KEPT ? prev.get(plan) : e;
  return step_after_class(out ^ pair, pair, trail, plan, cls) ^ pair;
}

// Lead 0x81 by both spans; the others by one span that holds both.
constexpr ByteRange hull_of(const ByteRange (&s)[2]) {
  return s[0].lo > s[0].hi ? s[1] : ByteRange{s[0].lo, s[1].lo > s[1].hi ? s[0].hi : s[1].hi};
}

// For each block of PairSteps of lead 0x82 and 0x83 (16-25), the output of
// its pairs that may convert, by trail byte from the first of them (`lo`),
// as look_up_wide takes them: the first byte, and the second or 0 where the
// output is one byte.  `fits`: they all lie within the 96 bytes looked up,
// none converts by the class before it, and no output of two bytes has a
// second byte of 0.
struct PairLookup {
  unsigned char lo;
  bool fits;
  WideSteps<96> first, second;
};

struct PairLookupTable {
  PairLookup v[10];
};

constexpr PairLookupTable make_pair_lookups() {
  PairLookupTable s{};
  for (unsigned k = 0; k < 10; ++k) {
    const unsigned block = 16 + k;
    const ByteRange span = hull_of(CandidateSpans.v[block][1]);
    PairLookup& l = s.v[k];
    l.lo = span.lo;
    l.fits = span.lo <= span.hi && span.hi - span.lo < 96;
    unsigned char first[96] = {}, second[96] = {};
    for (unsigned i = 0; i < 96 && span.lo + i < 256; ++i) {
      const std::uint32_t out = PairOutputs.v[block * 256 + span.lo + i];
      first[i] = static_cast<unsigned char>(out);
      second[i] = (out >> 24) == 1 ? 0 : static_cast<unsigned char>(out >> 8);
      // A second byte of 0 marks an output of one byte.
      const bool two_bytes_0 = (out >> 24) == 2 && second[i] == 0;
      if (span.lo + i <= span.hi && (two_bytes_0 || (out & STEP_BY_CLASS))) l.fits = false;
    }
    l.first = wide_steps(first);
    l.second = wide_steps(second);
  }
  return s;
}

// Derived from CandidateSpans and PairOutputs.
inline constexpr PairLookupTable PairLookups = make_pair_lookups();

static_assert(PairLookups.v[4].fits && PairLookups.v[4].lo == 0x9F && PairLookups.v[9].fits &&
                  !PairLookups.v[0].fits && !PairLookups.v[7].fits,
              "-jh: hiragana from ぁ; -jk: katakana; none without them, not -jdah");

// The group (1 or 2) whose pairs the blocks look up under `plan`, or -1:
// the one group with pairs that may convert, but for ・゛゜ー of lead 0x81
// (which convert by the class before them, and are put one by one), where
// they fit the tables.
int lookup_group(const Plan& plan) {
  int found = -1;
  for (int group = 0; group < 3; ++group) {
    const ByteRange span = hull_of(CandidateSpans.v[plan.step_base[group] / 256][group > 0]);
    if (span.lo > span.hi) continue;
    if (group == 0 || found >= 0) return -1;
    found = group;
  }
  return found > 0 && PairLookups.v[plan.step_base[found] / 256 - 16].fits ? found : -1;
}

// The group whose pairs the blocks look up under `plan` when they also turn
// ASCII into full-width forms, or -1: the katakana (lead 0x83) where they
// fit the tables, else the pairs of lead 0x82 where they do.  The other pairs
// that may convert are put one by one.
int ascii_lookup_group(const Plan& plan) {
  for (int group = 2; group > 0; --group) {
    const ByteRange span = hull_of(CandidateSpans.v[plan.step_base[group] / 256][1]);
    if (span.lo <= span.hi && PairLookups.v[plan.step_base[group] / 256 - 16].fits) return group;
  }
  return -1;
}

// The 64 bytes `a` with the pairs of `looked_up` (a bit at each lead byte)
// put over their own bytes, both output bytes of each by its trail byte from
// `look`, and in `drop` the trail bytes of those that become one byte.
struct PutPairs {
  V bytes[2];
  std::uint64_t drop;
};

KWZ_AVX2 inline PutPairs put_looked_up(const PairLookup& look, const V (&a)[2],
                                       std::uint64_t looked_up) {
  // Both output bytes of every byte by its value as a trail byte: the parts
  // of the tables read once for the 64 bytes (through a pointer the compiler
  // cannot hoist out of the loop, where they would hold twelve registers),
  // and the exclusive ors kept in this order (GCC would otherwise regroup
  // them into a tree that holds every shuffle at once and spills).
  const unsigned char* first_steps = look.first.v;
  const unsigned char* second_steps = look.second.v;
  asm volatile("" : "+r"(first_steps), "+r"(second_steps));
  const V i0 = _mm256_sub_epi8(a[0], splat(look.lo)), i1 = _mm256_sub_epi8(a[1], splat(look.lo));
  V t = _mm256_load_si256(reinterpret_cast<const V*>(first_steps));
  V f0 = _mm256_shuffle_epi8(t, i0), f1 = _mm256_shuffle_epi8(t, i1);
  t = _mm256_load_si256(reinterpret_cast<const V*>(second_steps));
  V s0 = _mm256_shuffle_epi8(t, i0), s1 = _mm256_shuffle_epi8(t, i1);
  for (int k = 1; k < 6; ++k) {
    const V j0 = _mm256_sub_epi8(i0, splat(16 * k)), j1 = _mm256_sub_epi8(i1, splat(16 * k));
    t = _mm256_load_si256(reinterpret_cast<const V*>(first_steps + 32 * k));
    f0 = _mm256_xor_si256(f0, _mm256_shuffle_epi8(t, j0));
    f1 = _mm256_xor_si256(f1, _mm256_shuffle_epi8(t, j1));
    t = _mm256_load_si256(reinterpret_cast<const V*>(second_steps + 32 * k));
    s0 = _mm256_xor_si256(s0, _mm256_shuffle_epi8(t, j0));
    s1 = _mm256_xor_si256(s1, _mm256_shuffle_epi8(t, j1));
    asm("" : "+x"(f0), "+x"(f1), "+x"(s0), "+x"(s1));
  }
  // The first byte goes one byte back, to its lead byte (none at 63).
  const V first[2] = {_mm256_alignr_epi8(_mm256_permute2x128_si256(f0, f1, 0x21), f0, 1),
                      _mm256_alignr_epi8(_mm256_permute2x128_si256(f1, f1, 0x81), f1, 1)};
  const V second[2] = {s0, s1};
  PutPairs put;
  put.drop = 0;
  V at_lead_before = _mm256_setzero_si256();
  for (int h = 0; h < 2; ++h) {
    const V at_lead = byte_mask(static_cast<unsigned>(looked_up >> (32 * h)));
    // The trail bytes: the lead bytes one byte on, byte 0 from the half before.
    const V at_trail =
        _mm256_alignr_epi8(at_lead, _mm256_permute2x128_si256(at_lead, at_lead_before, 0x03), 15);
    at_lead_before = at_lead;
    put.bytes[h] =
        _mm256_blendv_epi8(_mm256_blendv_epi8(a[h], first[h], at_lead), second[h], at_trail);
    const unsigned one_byte = bits_of(_mm256_cmpeq_epi8(second[h], _mm256_setzero_si256()));
    put.drop |= std::uint64_t{one_byte} << (32 * h);
  }
  put.drop &= looked_up << 1;
  return put;
}

// The pairs of a block put one by one after the block is packed: whether
// each becomes one byte before the packing, its bytes after it.
struct PairFixes {
  std::uint32_t fix[32];  // the output as PairOutputs, the pair's place in bits 16-23
  unsigned n;
  std::uint64_t drop;  // the trail bytes of those that become one byte
};

// The fixes of the pairs of `take` in the block at `r`, as pair_output puts them.
inline void fixes_of(PairFixes* f, std::uint64_t take, const unsigned char* r,
                     const std::uint32_t* const* outputs, std::uint64_t starts, std::uint64_t leads,
                     const Plan& plan, BlockClass& prev) {
  f->n = 0;
  f->drop = 0;
  for (; take != 0; take &= take - 1) {
    const auto at = static_cast<std::size_t>(__builtin_ctzll(take));
    const std::uint32_t out = pair_output(r, at, outputs, starts, leads, plan, prev);
    f->drop |= std::uint64_t{(out >> 24) == 1} << (at + 1);
    f->fix[f->n++] = (out & 0xFF00FFFFu) | static_cast<std::uint32_t>(at) << 16;
  }
}

// Writes the fixes over the packed block at `out`, where the bytes of `grow`
// took two output bytes and those of `drop` none.
inline void put_fixes(const PairFixes& f, unsigned char* out, std::uint64_t grow,
                      std::uint64_t drop) {
  for (unsigned k = 0; k < f.n; ++k) {
    const unsigned at = f.fix[k] >> 16 & 0xFF;
    const std::uint64_t before = (std::uint64_t{1} << at) - 1;
    unsigned char* const o =
        out + at + __builtin_popcountll(grow & before) - __builtin_popcountll(drop & before);
    o[0] = static_cast<unsigned char>(f.fix[k]);
    if ((f.fix[k] >> 24) == 2) o[1] = static_cast<unsigned char>(f.fix[k] >> 8);
  }
}

KWZ_AVX2 inline void copy64(unsigned char* w, const unsigned char* r) {
  store(w, load(r));
  store(w + 32, load(r + 32));
}

// How each block is converted.
enum BlockWay {
  COPIED,     // the bytes between the pairs copied, the pairs put one by one
  LOOKED_UP,  // the pairs of one group looked up 32 bytes at a time, all packed
  ASCII,      // as LOOKED_UP, and ASCII to full width in the packing
};

// With ASCII, under flag words that also turn ASCII into full-width forms
// (-e -j): the pairs of one group looked up, if any (`group`,
// ascii_lookup_group), the block's bytes become slots of a lead byte and a
// byte, packed by what each byte writes (nothing for the trail byte of a
// pair that becomes one byte, two bytes for ASCII that converts), and the
// other pairs are put one by one after.  A block with a single byte
// 0x80-0xFF (half-width kana, which the walk converts) ends them.  With
// LOOKED_UP, `group` is lookup_group(plan).
template <BlockWay Way>
KWZ_AVX2 ChunkStop pairs(const unsigned char* r, unsigned char* w, const unsigned char* end,
                         WidthFlags f, const Plan& plan, std::uint8_t prev_class, int group = 1) {
  BlockClass prev{prev_class};
  const AsciiOn ascii = ascii_on(f);
  const int by_class = (plan.pair_conv_any >> K_KANA_CONTEXT) & 1;
  auto spans = [&](int g) -> const ByteRange(&)[2] {
    return CandidateSpans.v[plan.step_base[g] / 256][by_class];
  };
  const RangeTest first0 = range_test(spans(0)[0]), rest0 = range_test(spans(0)[1]);
  const RangeTest all1 = range_test(hull_of(spans(1))), all2 = range_test(hull_of(spans(2)));
  static_assert(lead_group(0x81) == 0 && lead_group(0x82) == 1 && lead_group(0x83) == 2,
                "groups 0-2 are the lead bytes 0x81-0x83");
  // Each group's block of PairOutputs, by lead byte - 0x81.
  const std::uint32_t* const outputs[3] = {PairOutputs.v + plan.step_base[0],
                                           PairOutputs.v + plan.step_base[1],
                                           PairOutputs.v + plan.step_base[2]};
  const PairLookup& look = PairLookups.v[plan.step_base[group > 0 ? group : 1] / 256 - 16];
  const V lead0 = splat(0x81), lead1 = splat(0x82), lead2 = splat(0x83);
  const V lead_here = group == 1 ? lead1 : lead2;
  const RangeTest all_here = group == 1 ? all1 : all2;
  auto in0 = [&](V next) KWZ_AVX2 { return _mm256_or_si256(in(next, first0), in(next, rest0)); };
  auto bits64 = [](V low, V high)
                    KWZ_AVX2 { return bits_of(low) | std::uint64_t{bits_of(high)} << 32; };
  auto candidates = [&](V v, V next) KWZ_AVX2 {
    return bits_of(_mm256_or_si256(
        _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(v, lead0), in0(next)),
                        _mm256_and_si256(_mm256_cmpeq_epi8(v, lead1), in(next, all1))),
        _mm256_and_si256(_mm256_cmpeq_epi8(v, lead2), in(next, all2))));
  };
  // Each block starts at a character start; its copies read and write 64
  // bytes from where they start, within the 128 left in the input.  The
  // output is never longer than the input but with ASCII, and at most twice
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
    std::uint64_t take = 0, looked_up = 0;
    if (Way == LOOKED_UP) {
      // Only lead 0x81 and the looked-up group hold pairs that may convert.
      auto of = [&](V is_lead, V in_span) KWZ_AVX2 { return _mm256_and_si256(is_lead, in_span); };
      const std::uint64_t here = bits64(of(_mm256_cmpeq_epi8(a0, lead_here), in(n0, all_here)),
                                        of(_mm256_cmpeq_epi8(a1, lead_here), in(n1, all_here)));
      const std::uint64_t of_0x81 = bits64(of(_mm256_cmpeq_epi8(a0, lead0), in0(n0)),
                                           of(_mm256_cmpeq_epi8(a1, lead0), in0(n1)));
      looked_up = here & leads & live;
      take = (here | of_0x81) & leads & live;
    } else {
      take = (candidates(a0, n0) | std::uint64_t{candidates(a1, n1)} << 32) & leads & live;
    }
    if (Way == ASCII) {
      const std::uint64_t high = bits_of(a0) | std::uint64_t{bits_of(a1)} << 32;
      const std::uint64_t pair_bytes = leads | leads << 1;
      if (high & ~pair_bytes & live) break;
      const V a[2] = {a0, a1};
      PutPairs put = {{a0, a1}, 0};
      if (group > 0) {
        looked_up =
            take & bits64(_mm256_cmpeq_epi8(a0, lead_here), _mm256_cmpeq_epi8(a1, lead_here));
        if (looked_up != 0) put = put_looked_up(look, a, looked_up);
      }
      PairFixes fixes;
      fixes_of(&fixes, take & ~looked_up, r, outputs, starts, leads, plan, prev);
      // A pair at byte 63 writes nothing here.
      const std::uint64_t drop = put.drop | fixes.drop | ~live;
      std::uint64_t grow = 0;
      unsigned char* const out = w;
      for (int h = 0; h < 2; ++h) {
        const V v = a[h];
        const auto pairs_here = static_cast<unsigned>(pair_bytes >> (32 * h));
        // The bytes of pairs are no ASCII.
        const AsciiForms forms = ascii_forms(v, ascii);
        const V full = _mm256_andnot_si256(byte_mask(pairs_here), forms.full);
        const V trail = _mm256_blendv_epi8(put.bytes[h], forms.trail, full);
        grow |= std::uint64_t{bits_of(full)} << (32 * h);
        pack_three_way(&w, forms.lead, trail, full,
                       byte_mask(static_cast<unsigned>(drop >> (32 * h))));
      }
      put_fixes(fixes, out, grow, drop);
    } else if (Way == LOOKED_UP) {
      // The other pairs (・゛゜ー) one by one.
      PairFixes fixes;
      fixes_of(&fixes, take & ~looked_up, r, outputs, starts, leads, plan, prev);
      const PutPairs put = put_looked_up(look, {a0, a1}, looked_up);
      const std::uint64_t drop = put.drop | fixes.drop;
      const std::uint64_t keep = live & ~drop;
      unsigned char* const out = w;
      pack16(&w, _mm256_castsi256_si128(put.bytes[0]), static_cast<unsigned>(keep & 0xFFFF));
      pack16(&w, _mm256_extracti128_si256(put.bytes[0], 1),
             static_cast<unsigned>(keep >> 16 & 0xFFFF));
      pack16(&w, _mm256_castsi256_si128(put.bytes[1]), static_cast<unsigned>(keep >> 32 & 0xFFFF));
      pack16(&w, _mm256_extracti128_si256(put.bytes[1], 1), static_cast<unsigned>(keep >> 48));
      put_fixes(fixes, out, 0, drop);
    } else {
      const unsigned char* from = r;  // the first byte not yet written
      for (; take != 0; take &= take - 1) {
        const auto at = static_cast<std::size_t>(__builtin_ctzll(take));
        copy64(w, from);
        w += r + at - from;
        const std::uint32_t out = pair_output(r, at, outputs, starts, leads, plan, prev);
        std::memcpy(w, &out, 2);
        w += out >> 24;
        from = r + at + 2;
      }
      copy64(w, from);
      w += r + length - from;
    }
    const std::uint64_t high = bits_of(a0) | std::uint64_t{bits_of(a1)} << 32;
    prev.after(r, starts, leads, length, (starts & ~high) != 0, plan);
    r += length;
  }
  return {r, w, prev.get(plan)};
}

}  // namespace

// The flags that act on pairs alone: with no other, no single byte converts.
constexpr WidthFlags PAIRS_ONLY = 0x00FF | MARKS_SEPARATE;
static_assert((ASCII_FLAGS & PAIRS_ONLY) == 0 && (FULL_KATAKANA & PAIRS_ONLY) == 0,
              "the low byte of the flags is the to-half-width options and -y-");

// Flag words that convert no single byte, or whose ASCII forms lead by kind.
bool pairs_serve(WidthFlags flags) { return AsciiLeadsByKind || (flags & ~PAIRS_ONLY) == 0; }

// The chunks copy the pairs of lead 0x82 and above that they do not stop at
// with the class that they leave when no flag is set (PairClasses): under
// every flag word the same.
constexpr bool pair_classes_hold_past_0x81() {
  bool kinds[K_KINDS] = {};
  for (int lead = 0x82; lead < 0x100; ++lead) {
    if (!LeadBytes.has(lead)) continue;
    for (int t = 0; t < 0x100; ++t) {
      if (TrailBytes.has(t)) kinds[PairKinds.v[lead_group(lead)][t]] = true;
    }
  }
  // Every to-half-width flag, with every to-full-width flag or none.
  for (unsigned k = 0; k < K_KINDS; ++k) {
    for (unsigned f = 0; kinds[k] && f < 0x200; ++f) {
      const auto flags = static_cast<WidthFlags>((f & 0xFF) | ((f & 0x100) ? 0xFF00 : 0));
      if (class_after_pair(k, flags) != PairClasses.v[k]) return false;
    }
  }
  return true;
}
static_assert(pair_classes_hold_past_0x81(), "only the pairs of lead 0x81 leave a class by flag");

ChunkStop pairs_to_half(const unsigned char* in, unsigned char* out, const unsigned char* end,
                        WidthFlags flags, const Plan& plan, std::uint8_t prev_class) {
  if ((flags & ~PAIRS_ONLY) != 0) {
    // Half-width kana end the blocks, and the pairs that may convert end the
    // chunks: each takes what the other leaves, until neither moves.
    const int group = ascii_lookup_group(plan);
    const int by_class = (plan.pair_conv_any >> K_KANA_CONTEXT) & 1;
    ChunkPairs stops = {{hull_of(CandidateSpans.v[plan.step_base[1] / 256][by_class]),
                         hull_of(CandidateSpans.v[plan.step_base[2] / 256][by_class])},
                        0,
                        {0xFF, 0},
                        0,
                        nullptr,
                        nullptr,
                        nullptr};
    // The chunks look up the hiragana where they convert (and fit the
    // tables): in text with half-width kana they stay full width and stand
    // in most chunks, while the katakana there are half-width already.
    const int dense = (flags & HALF_HIRAGANA) ? 1 : 0;
    if (dense > 0 && PairLookups.v[plan.step_base[dense] / 256 - 16].fits) {
      const PairLookup& l = PairLookups.v[plan.step_base[dense] / 256 - 16];
      stops.look_lead = static_cast<unsigned char>(0x81 + dense);
      stops.look_span = stops.stops[dense - 1];
      stops.stops[dense - 1] = {0xFF, 0};
      stops.look_lo = l.lo;
      stops.first = l.first.v;
      stops.second = l.second.v;
      stops.outputs = PairOutputs.v + plan.step_base[dense];
    }
    const bool chunks = chunks_serve(flags);
    ChunkStop c = {in, out, prev_class};
    for (;;) {
      const unsigned char* const from = c.in;
      c = pairs<ASCII>(c.in, c.out, end, flags, plan, c.prev_class, group);
      if (chunks) c = chunks_to_full(c.in, c.out, end, flags, c.prev_class, &stops);
      if (c.in == from) return c;
    }
  }
  const int group = lookup_group(plan);
  if (group > 0) return pairs<LOOKED_UP>(in, out, end, flags, plan, prev_class, group);
  return pairs<COPIED>(in, out, end, flags, plan, prev_class);
}

}  // namespace avx2
}  // namespace kwz

// The kernels themselves: choosing and forcing a level, and every vector test
// for a set of bytes checked against the set it is taken from, over all 256
// byte values, at each level the processor has.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kwz/convert.h"
#include "levels.h"
#include "line_ends.h"
#include "rules.h"
#include "scanners.h"
#include "simd.h"
#if defined(KWZ_SIMD_SSE2)
#include "sse2/runs.h"
#endif

using namespace kwz;

namespace {

const SimdLevel AllLevels[] = {SIMD_PLAIN, SIMD_SSE2, SIMD_AVX2, SIMD_NEON};

// Restores the level chosen by default when a test ends.
struct Restore {
  ~Restore() { force_simd_level(best_simd_level()); }
};

TEST(Levels, TheBestLevelIsInUseAndThePlainOneIsAlwaysThere) {
  Restore restore;
  EXPECT_TRUE(simd_level_supported(SIMD_PLAIN));
  EXPECT_TRUE(simd_level_supported(best_simd_level()));
  EXPECT_EQ(simd_level(), best_simd_level());
  for (SimdLevel level : AllLevels) {
    if (simd_level_supported(level)) {
      EXPECT_GE(best_simd_level(), level);
    }
  }
}

TEST(Levels, EachLevelThatRunsHereCanBeForced) {
  Restore restore;
  for (SimdLevel level : AllLevels) {
    if (!simd_level_supported(level)) continue;
    EXPECT_TRUE(force_simd_level(level)) << simd_level_name(level);
    EXPECT_EQ(simd_level(), level);
    // And it converts: ｶﾞ 1 to ガ １.
    const unsigned char in[] = "\xB6\xDE 1";
    unsigned char out[2 * sizeof in];
    ASSERT_EQ(convert_width(out, in, FULL_DEFAULT | FULL_SPACE), out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), "\x83\x4B\x81\x40\x82\x50");
  }
}

TEST(Levels, ALevelThatDoesNotRunHereIsRefusedAndChangesNothing) {
  Restore restore;
  ASSERT_TRUE(force_simd_level(SIMD_PLAIN));
  const SimdLevel unknown = static_cast<SimdLevel>(9);
  EXPECT_FALSE(simd_level_supported(unknown));
  EXPECT_FALSE(force_simd_level(unknown));
  EXPECT_EQ(simd_level(), SIMD_PLAIN);
  int refused = 1;
  for (SimdLevel level : AllLevels) {
    if (simd_level_supported(level)) continue;
    EXPECT_FALSE(force_simd_level(level)) << simd_level_name(level);
    EXPECT_EQ(simd_level(), SIMD_PLAIN);
    ++refused;
  }
  // No machine runs both the x86-64 and the AArch64 kernels.
  EXPECT_GE(refused, 2);
}

TEST(Levels, Names) {
  EXPECT_STREQ(simd_level_name(SIMD_PLAIN), "plain");
  EXPECT_STREQ(simd_level_name(SIMD_SSE2), "sse2");
  EXPECT_STREQ(simd_level_name(SIMD_AVX2), "avx2");
  EXPECT_STREQ(simd_level_name(SIMD_NEON), "neon");
}

#if defined(KWZ_SIMD_SSE2) || defined(KWZ_SIMD_AVX2) || defined(KWZ_SIMD_NEON)
// The 256 byte values in order, and room for a vector load past them.
struct AllBytes {
  unsigned char v[256 + 64];
  AllBytes() {
    for (int b = 0; b < 256; ++b) v[b] = static_cast<unsigned char>(b);
    std::memset(v + 256, 0, 64);
  }
};

// A mask of 256 bytes as a set: bit i of word k for byte 64k + i.
std::string listed(const ByteSet& s) {
  std::string out;
  for (int b = 0; b < 256; ++b) {
    if (s.has(b)) out += std::to_string(b) + " ";
  }
  return out;
}

ByteSet from_bits(const std::vector<unsigned>& bits16) {
  ByteSet s{};
  for (int b = 0; b < 256; ++b) {
    if ((bits16[b / 16] >> (b % 16)) & 1) s.w[b >> 6] |= std::uint64_t{1} << (b & 63);
  }
  return s;
}

// Each vector test of a kernel, with the set it must find.
struct Check {
  const char* what;
  ByteSet want;
  ByteSet got;
};

void expect_all(const std::vector<Check>& checks, const char* level) {
  for (const Check& c : checks) {
    EXPECT_EQ(listed(c.got), listed(c.want)) << level << ": " << c.what;
  }
}

#endif

#if defined(KWZ_SIMD_SSE2)
// The 256 bytes through one SSE2 test, sixteen at a time.
template <class Test>
ByteSet sse2_set(Test test) {
  const AllBytes all;
  std::vector<unsigned> bits;
  for (int k = 0; k < 16; ++k) bits.push_back(sse2::bits_of(test(sse2::load(all.v + 16 * k))));
  return from_bits(bits);
}

template <int N>
ByteSet sse2_ranges(ByteRanges<N> r) {
  return sse2_set([r](sse2::V v) { return sse2::in_ranges(v, r); });
}

TEST(Predicates, EverySse2TestFindsItsSet) {
  if (!simd_level_supported(SIMD_SSE2)) GTEST_SKIP() << "no SSE2 here";
  const AllBytes all;
  std::vector<unsigned> lead, bad;
  for (int k = 0; k < 16; ++k) {
    const sse2::LeadTrailBits b = sse2::lead_trail_bits(sse2::load(all.v + 16 * k));
    lead.push_back(b.lead);
    bad.push_back(b.bad_trail);
  }
  // Pairs out of place: every byte as the lead byte of a pair of 'A' (valid
  // after any lead byte) and as the trail byte after 0x88.
  std::vector<unsigned> bad_lead, bad_second;
  for (int k = 0; k < 16; ++k) {
    unsigned l = 0, t = 0;
    for (int i = 0; i < 16; i += 8) {
      unsigned char as_lead[16], as_trail[16];
      for (int j = 0; j < 8; ++j) {
        as_lead[2 * j] = static_cast<unsigned char>(16 * k + i + j);
        as_lead[2 * j + 1] = 'A';
        as_trail[2 * j] = 0x88;
        as_trail[2 * j + 1] = static_cast<unsigned char>(16 * k + i + j);
      }
      const unsigned ml = sse2::pair_misfits(sse2::load(as_lead));
      const unsigned mt = sse2::pair_misfits(sse2::load(as_trail));
      for (int j = 0; j < 8; ++j) {
        l |= ((ml >> (2 * j)) & 1) << (i + j);
        t |= ((mt >> (2 * j + 1)) & 1) << (i + j);
        EXPECT_EQ((ml >> (2 * j + 1)) & 1, 0u) << "'A' follows every lead byte";
        EXPECT_EQ((mt >> (2 * j)) & 1, 0u) << "0x88 leads";
      }
    }
    bad_lead.push_back(l);
    bad_second.push_back(t);
  }
  const ByteSet no_lead = byte_set([](int b) { return !LeadBytes.has(b); });
  const sse2::AsciiKindsOn every = sse2::ascii_kinds_on(ASCII_FLAGS);
  const sse2::AsciiKindsOn digits_and_space = sse2::ascii_kinds_on(FULL_DIGITS | FULL_SPACE);
  auto grows = [](WidthFlags f) {
    return byte_set([f](int b) { return b < 0x80 && (full_bit_of_ascii(b) & f) != 0; });
  };
  auto off = [](ByteRanges<1> r) {
    return sse2_set([r](sse2::V v) { return sse2::in(v, sse2::range_test(r.r[0], false)); });
  };
  expect_all(
      {
          {"lead bytes", LeadBytes, from_bits(lead)},
          {"no trail bytes", NoTrailBytes, from_bits(bad)},
          {"pairs: no lead byte", no_lead, from_bits(bad_lead)},
          {"pairs: no trail byte", NoTrailBytes, from_bits(bad_second)},
          {"lead ranges", LeadBytes, sse2_ranges(LeadRanges)},
          {"trail ranges", TrailBytes, sse2_ranges(TrailRanges)},
          {"letters", LetterBytes, sse2_ranges(LetterRanges)},
          {"half-width kana", HalfKanaBytes, sse2_ranges(HalfKanaRanges)},
          {"0x80", HighSingleBytes, sse2_ranges(HighSingleRanges)},
          {"digits", DigitBytes, sse2_ranges(DigitRanges)},
          {"letters A-Z a-z", AlphaBytes, sse2_ranges(AlphaRanges)},
          {"printable", PrintableBytes, sse2_ranges(PrintableRanges)},
          {"space", SpaceBytes, sse2_ranges(SpaceRanges)},
          {"leads that keep the class", ClassKeepingLeads, sse2_ranges(ClassKeepingLeadRanges)},
          {"-u", byte_set([](int b) { return transformed_byte(b, UPPER_HALF) != b; }),
           sse2_ranges(SmallLetterRanges)},
          {"-l", byte_set([](int b) { return transformed_byte(b, LOWER_HALF) != b; }),
           sse2_ranges(CapitalLetterRanges)},
          {"-jl", trails_of_kind<K_UPPER>(1), sse2_ranges(FullCapitalTrails)},
          {"-ju", trails_of_kind<K_LOWER>(1), sse2_ranges(FullSmallTrails)},
          {"-jt", trails_of_kind<K_HIRAGANA>(1), sse2_ranges(HiraganaTrails)},
          {"-jr", trails_of_kind<K_KATAKANA>(2), sse2_ranges(KatakanaTrails)},
          {"-jr switched off", ByteSet{}, off(KatakanaTrails)},
          {"-u switched off", ByteSet{}, off(SmallLetterRanges)},
          {"ASCII that grows under -e", grows(ASCII_FLAGS),
           sse2_set([&](sse2::V v) { return sse2::ascii_kinds(v, every).grow; })},
          {"ASCII that grows under -ed -es", grows(FULL_DIGITS | FULL_SPACE),
           sse2_set([&](sse2::V v) { return sse2::ascii_kinds(v, digits_and_space).grow; })},
          {"digits and letters",
           byte_set([](int b) { return DigitBytes.has(b) || AlphaBytes.has(b); }),
           sse2_set([&](sse2::V v) { return sse2::ascii_kinds(v, every).alnum; })},
      },
      "sse2");
}
#endif

#if defined(KWZ_SIMD_AVX2)
template <int N>
KWZ_AVX2 unsigned avx2_bits(const unsigned char* p, ByteRanges<N> r) {
  return avx2::bits_of(avx2::in_ranges(avx2::load(p), r));
}

template <int N>
ByteSet avx2_ranges(ByteRanges<N> r) {
  const AllBytes all;
  std::vector<unsigned> bits;
  for (int k = 0; k < 8; ++k) {
    const unsigned b = avx2_bits(all.v + 32 * k, r);
    bits.push_back(b & 0xFFFF);
    bits.push_back(b >> 16);
  }
  return from_bits(bits);
}

KWZ_AVX2 unsigned avx2_mask_bits(unsigned bits) { return avx2::bits_of(avx2::byte_mask(bits)); }

// The lead bytes and the bytes that are no trail byte, by their shorter tests.
KWZ_AVX2 std::vector<unsigned> avx2_leads_and_no_trails(bool leads) {
  const AllBytes all;
  std::vector<unsigned> bits;
  for (int k = 0; k < 8; ++k) {
    const avx2::V v = avx2::load(all.v + 32 * k);
    const unsigned b = leads ? avx2::bits_of(avx2::lead_bytes(v)) : avx2::no_trail_bits(v);
    bits.push_back(b & 0xFFFF);
    bits.push_back(b >> 16);
  }
  return bits;
}

TEST(Predicates, EveryAvx2TestFindsItsSet) {
  if (!simd_level_supported(SIMD_AVX2)) GTEST_SKIP() << "no AVX2 here";
  expect_all(
      {
          {"lead bytes", LeadBytes, avx2_ranges(LeadRanges)},
          {"lead bytes, folded", LeadBytes, from_bits(avx2_leads_and_no_trails(true))},
          {"no trail bytes", NoTrailBytes, avx2_ranges(NoTrailRanges)},
          {"no trail bytes, by span and holes", NoTrailBytes,
           from_bits(avx2_leads_and_no_trails(false))},
          {"letters", LetterBytes, avx2_ranges(LetterRanges)},
          {"half-width kana", HalfKanaBytes, avx2_ranges(HalfKanaRanges)},
          {"0x80", HighSingleBytes, avx2_ranges(HighSingleRanges)},
          {"digits", DigitBytes, avx2_ranges(DigitRanges)},
          {"letters A-Z a-z", AlphaBytes, avx2_ranges(AlphaRanges)},
          {"printable", PrintableBytes, avx2_ranges(PrintableRanges)},
          {"space", SpaceBytes, avx2_ranges(SpaceRanges)},
          {"leads that keep the class", ClassKeepingLeads, avx2_ranges(ClassKeepingLeadRanges)},
      },
      "avx2");
  for (unsigned bits : {0u, 1u, 0x80000000u, 0x12345678u, 0xFFFFFFFFu}) {
    EXPECT_EQ(avx2_mask_bits(bits), bits);
  }
}
#endif

// The filters' scanners and the text streams' line-end code, at each level,
// against plain models of what they compute.
class ByteScans : public kwz_test::AtEachLevel {};
KWZ_AT_EACH_LEVEL(ByteScans);

// Random bytes drawn mostly from those that the scans look for.
std::vector<unsigned char> random_bytes(std::mt19937& rng, std::size_t n) {
  static const unsigned char pool[] = {0x0A, 0x0D, 0x00, 0x5C, 0x81, 0x9F, 0xE0, 0xFC,
                                       0x40, 0x7F, 0x80, 0xA0, 0xFD, 'a',  ' ',  0xB1};
  std::vector<unsigned char> v(n);
  for (unsigned char& b : v) {
    b = rng() % 4 == 0 ? static_cast<unsigned char>(rng()) : pool[rng() % sizeof pool];
  }
  return v;
}

// Text in CR LF form (every 0x0D before a 0x0A, every 0x0A after one), with
// one stray 0x0D or 0x0A at a random place when `stray`.
std::vector<unsigned char> crlf_text(std::mt19937& rng, std::size_t n, bool stray) {
  std::vector<unsigned char> v;
  while (v.size() < n) {
    if (rng() % 9 == 0) {
      v.push_back(0x0D);
      v.push_back(0x0A);
    } else {
      v.push_back(static_cast<unsigned char>("ab\x82\xA0 x"[rng() % 6]));
    }
  }
  v.resize(n);
  if (!v.empty() && v.back() == 0x0D) v.back() = 'z';
  if (stray && !v.empty()) v[rng() % v.size()] = rng() % 2 ? 0x0D : 0x0A;
  return v;
}

bool model_crlf_form(const std::vector<unsigned char>& v) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    const bool lf = v[i] == 0x0A;
    const bool after_cr = i > 0 && v[i - 1] == 0x0D;
    if (lf != after_cr) return false;
  }
  return v.empty() || v.back() != 0x0D;
}

// Whether whole lines hold no lead byte without its valid trail byte.
bool model_well_formed(const std::vector<unsigned char>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!is_lead_byte(lines[i])) continue;
    if (!is_trail_byte(lines[i + 1])) return false;
    ++i;
  }
  return true;
}

TEST_P(ByteScans, TheScannersAgreeWithTheirModels) {
  const Scanners& s = scanners();
  std::mt19937 rng(77);
  for (int round = 0; round < 3000; ++round) {
    const std::size_t n = rng() % 300;
    const std::vector<unsigned char> v = random_bytes(rng, n + 64);
    const unsigned char* p = v.data();
    const unsigned char* end = p + n;
    EXPECT_EQ(s.count_newlines(p, n), std::count(p, end, 0x0A));
    const unsigned char* stop =
        std::find_if(p, end, [](unsigned char b) { return b == 0x0A || b == 0; });
    EXPECT_EQ(s.find_stop(p, end) - p, stop - p);
    const unsigned char* lead = std::find_if(
        p, end, [](unsigned char b) { return b == 0x0A || b == 0 || is_lead_byte(b); });
    EXPECT_EQ(s.find_stop_or_lead(p, end) - p, lead - p);
    const PairMasks m = s.pair_masks(p);
    PairMasks want = {0, 0, 0, 0};
    for (int i = 0; i < 64; ++i) {
      const std::uint64_t bit = std::uint64_t{1} << i;
      if (is_lead_byte(p[i])) want.lead |= bit;
      if (!is_trail_byte(p[i])) want.bad_trail |= bit;
      if (p[i] == 0x5C) want.backslash |= bit;
      if (p[i] == 0x00) want.nul |= bit;
    }
    // Whole lines: a lead byte without its valid trail byte makes them
    // malformed.
    std::vector<unsigned char> lines(p, end);
    lines.push_back(0x0A);
    const bool well_formed = model_well_formed(lines);
    std::uint32_t newlines = 0;
    EXPECT_EQ(s.well_formed_lines(lines.data(), lines.size(), &newlines), well_formed);
    if (well_formed) {
      EXPECT_EQ(newlines, std::count(lines.begin(), lines.end(), 0x0A));
    }
    EXPECT_EQ(m.lead, want.lead);
    EXPECT_EQ(m.bad_trail, want.bad_trail);
    EXPECT_EQ(m.backslash, want.backslash);
    EXPECT_EQ(m.nul, want.nul);
  }
}

// Random bytes are malformed within a few bytes; here runs of pairs whose
// trail bytes are possible lead bytes too cross the scans' blocks at either
// parity, well formed but for the fault planted in some rounds.
TEST_P(ByteScans, TheWellFormedCheckFollowsPairsAcrossBlocks) {
  const Scanners& s = scanners();
  std::mt19937 rng(79);
  const unsigned char pairs[][2] = {{0x82, 0xE9}, {0x88, 0x9F}, {0xE0, 0xFC}, {0x81, 0x40}};
  const unsigned char faults[] = {0x0D, 0x20, 0x7F, 0xFD, 0x0A};
  for (int round = 0; round < 4000; ++round) {
    std::vector<unsigned char> lines;
    for (int line = 0; line < 3; ++line) {
      lines.insert(lines.end(), rng() % 140, 'a');
      const std::size_t run = rng() % 90;
      for (std::size_t k = 0; k < run; ++k) {
        // Without the last pair, a whole line of possible lead bytes.
        const auto& pair = pairs[rng() % (round % 2 ? 3 : 4)];
        lines.insert(lines.end(), pair, pair + 2);
      }
      lines.insert(lines.end(), {0x0D, 0x0A});
    }
    const std::size_t at = rng() % lines.size();
    if (round % 3 == 1 && at + 1 < lines.size()) {
      lines[at] = faults[rng() % 5];  // a trail byte, say, or a lead byte
    } else if (round % 3 == 2 && at + 1 < lines.size()) {
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));  // the pairs after it shift
    }
    std::uint32_t newlines = 0;
    const bool well_formed = model_well_formed(lines);
    ASSERT_EQ(s.well_formed_lines(lines.data(), lines.size(), &newlines), well_formed)
        << "round " << round;
    ASSERT_EQ(s.well_formed_lines(lines.data(), lines.size(), nullptr), well_formed)
        << "round " << round;
    if (well_formed) {
      EXPECT_EQ(newlines, std::count(lines.begin(), lines.end(), 0x0A));
    }
  }
  // Empty lines only, as many as a count in one byte of a vector overflows on.
  const std::vector<unsigned char> empty_lines(70000, 0x0A);
  std::uint32_t newlines = 0;
  ASSERT_TRUE(s.well_formed_lines(empty_lines.data(), empty_lines.size(), &newlines));
  EXPECT_EQ(newlines, 70000u);
}

TEST_P(ByteScans, TheLineEndCodeAgreesWithItsModel) {
  const LineEnds& e = line_ends();
  std::mt19937 rng(78);
  for (int round = 0; round < 3000; ++round) {
    const std::size_t n = rng() % 600;
    const std::vector<unsigned char> v =
        round % 2 ? random_bytes(rng, n) : crlf_text(rng, n, round % 4 == 0);
    std::vector<unsigned char> dropped, expanded;
    for (unsigned char b : v) {
      if (b != 0x0D) dropped.push_back(b);
      if (b == 0x0A) expanded.push_back(0x0D);
      expanded.push_back(b);
    }
    std::vector<unsigned char> out(2 * n + 32);
    out.resize(e.drop_cr(out.data(), v.data(), n));
    EXPECT_EQ(out, dropped);
    out.assign(2 * n + 32, 0);
    out.resize(e.expand_lf(out.data(), v.data(), n));
    EXPECT_EQ(out, expanded);
    EXPECT_EQ(e.crlf_form(v.data(), n), model_crlf_form(v)) << "round " << round;
    // A read ends at its first 0x1A, and its form is that of the bytes before.
    std::vector<unsigned char> w = v;
    if (round % 3 == 0 && n > 0) w[rng() % n] = 0x1A;
    const std::size_t stop =
        static_cast<std::size_t>(std::find(w.begin(), w.end(), 0x1A) - w.begin());
    const std::vector<unsigned char> before(w.begin(),
                                            w.begin() + static_cast<std::ptrdiff_t>(stop));
    bool crlf = !model_crlf_form(before);
    std::uint32_t newlines = 0;
    EXPECT_EQ(e.eof_and_crlf(w.data(), n, &crlf, &newlines), stop) << "round " << round;
    EXPECT_EQ(crlf, model_crlf_form(before)) << "round " << round;
    if (crlf && newlines != UNCOUNTED) {
      EXPECT_EQ(newlines, std::count(before.begin(), before.end(), 0x0A)) << "round " << round;
    }
  }
}

}  // namespace

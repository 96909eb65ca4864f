// The AVX2 kernel: the walk with the SSE2 runs built for AVX2, ASCII runs
// converted by byte shuffles, the -e family in chunks of 32 bytes
// (chunks.cpp) and the -j family in blocks of 64 (pairs.cpp).
#include "avx2/shuffles.h"
#include "kernels.h"
#include "sse2/runs.h"

namespace kwz {
namespace avx2 {

namespace {

struct Runs : sse2::Runs {
  // Converts the run of bytes below 0x80 to their full-width forms where
  // `flags` ask for them, sixteen bytes at a time while at least sixteen are
  // left.  Each step converts all sixteen bytes as if they were ASCII, then
  // moves on by those before the first byte of 0x80 or above: what the
  // others wrote lies past the new end of the output and is written over.
  // Sixteen bytes left in the input leave room for thirty-two in the output.
  KWZ_AVX2 static void convert_ascii(const unsigned char** p, unsigned char** q,
                                     const unsigned char* end, const AsciiAction* ascii,
                                     WidthFlags flags) {
    if (!AsciiLeadsByKind) return sse2::Runs::convert_ascii(p, q, end, ascii, flags);
    const sse2::AsciiKindsOn on = sse2::ascii_kinds_on(flags);
    const unsigned char* const steps = AsciiTrailSteps[(flags & BACKSLASH_FULL) ? 1 : 0].v;
    __m128i part[6];
    for (int k = 0; k < 6; ++k) {
      part[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(steps + 16 * k));
    }
    const __m128i all = _mm_set1_epi8(static_cast<char>(0xFF));
    const unsigned char* r = *p;
    unsigned char* w = *q;
    while (end - r >= 16) {
      const __m128i v = sse2::load(r);
      const auto high = sse2::bits_of(v);
      const sse2::AsciiKinds kinds = sse2::ascii_kinds(v, on);
      const __m128i two = kinds.grow;
      // The trail byte by six shuffles over the steps of the table (see
      // table_steps), the lead byte by kind (AsciiLeadsByKind).
      const __m128i i = _mm_sub_epi8(v, _mm_set1_epi8(0x20));
      __m128i trail = _mm_shuffle_epi8(part[0], i);
      for (int k = 1; k < 6; ++k) {
        trail = _mm_xor_si128(
            trail,
            _mm_shuffle_epi8(part[k], _mm_sub_epi8(i, _mm_set1_epi8(static_cast<char>(16 * k)))));
      }
      const __m128i byte = _mm_or_si128(_mm_and_si128(two, trail), _mm_andnot_si128(two, v));
      const __m128i lead =
          _mm_sub_epi8(_mm_set1_epi8(static_cast<char>(AsciiSymbolLead)), kinds.alnum);
      // Slots: the lead byte of each full-width form, then its trail byte or
      // the byte itself.
      const __m128i low = _mm_unpacklo_epi8(lead, byte);
      const __m128i hi = _mm_unpackhi_epi8(lead, byte);
      const auto keep_low = sse2::bits_of(_mm_unpacklo_epi8(two, all));
      const auto keep_hi = sse2::bits_of(_mm_unpackhi_epi8(two, all));
      unsigned char* o = w;
      pack16(&o, low, keep_low);
      pack16(&o, hi, keep_hi);
      if (high != 0) {
        const auto n = static_cast<unsigned>(__builtin_ctz(high));
        const auto grown = sse2::bits_of(two) & ((1u << n) - 1);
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

  // The -e family in chunks of 32 bytes (chunks.cpp), the -j family in
  // blocks of 64 (pairs.cpp).
  static bool chunks_serve(WidthFlags flags, const Plan& plan) {
    return plan.pair_conv_any == 0 ? avx2::chunks_serve(flags) : pairs_serve(flags);
  }
  static ChunkStop chunks(const unsigned char* in, unsigned char* out, const unsigned char* end,
                          WidthFlags flags, const Plan& plan, std::uint8_t prev_class) {
    return plan.pair_conv_any == 0 ? chunks_to_full(in, out, end, flags, prev_class)
                                   : pairs_to_half(in, out, end, flags, plan, prev_class);
  }
};

KWZ_AVX2 __attribute__((flatten)) PieceResult convert_piece(unsigned char* out,
                                                            const unsigned char* in, std::size_t n,
                                                            WidthFlags flags,
                                                            std::uint8_t* prev_class,
                                                            bool line_ends) {
  return walk<Runs>(out, in, n, flags, prev_class, line_ends);
}

}  // namespace

const Kernel kernel = {SIMD_AVX2, convert_piece, sse2::transform_piece};

}  // namespace avx2
}  // namespace kwz

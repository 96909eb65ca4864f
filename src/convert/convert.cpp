// Width conversion of one line: half-width bytes to full-width characters and
// full-width characters to half-width bytes, both in one left-to-right pass.
#include "kwz/convert.h"

#include <cstdint>
#include <cstring>

#include "pair_scan.h"
#include "tables.h"
#include "wide_chunks.h"

namespace kwz {

namespace {

// The -e bits that convert bytes below 0x80.
constexpr WidthFlags ASCII_FLAGS = FULL_SYMBOLS | FULL_DIGITS | FULL_ALPHA | FULL_SPACE;
constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;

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

// Copies from `*p` (a character start) to `*q` the run of double-byte
// characters, sixteen bytes at a time, and moves both on to the first even
// offset whose byte is no lead byte or whose next byte is no valid trail
// byte.  Each step stores all sixteen bytes (sixteen left in the input leave
// thirty-two in the output).  It stops short of the last sixteen bytes; the
// caller walks on from there.
void copy_pair_run(const unsigned char** pp, unsigned char** qq, const unsigned char* end) {
#if defined(KWZ_PAIR_SCAN)
  const unsigned char* p = *pp;
  unsigned char* q = *qq;
  while (end - p >= 16) {
    const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const LeadTrailBits bits = lead_trail_bits(raw);
    // Bit 2k: the character at offset 2k is no whole pair.
    const unsigned fail = ((~bits.lead) | (bits.bad_trail >> 1)) & 0x5555u;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q), raw);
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
#else
  (void)pp;
  (void)qq;
  (void)end;
#endif
}

// Copies from `*p` to `*q` the run of bytes below 0x80, sixteen bytes at a
// time while at least sixteen are left, and moves both on.
void copy_ascii(const unsigned char** p, unsigned char** q, const unsigned char* end) {
#if defined(KWZ_PAIR_SCAN)
  const unsigned char* r = *p;
  unsigned char* w = *q;
  while (end - r >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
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
#else
  (void)p;
  (void)q;
  (void)end;
#endif
}

// The number of bits set in the low sixteen of `x`, without the instruction
// that not every x86-64 has.
unsigned bit_count16(unsigned x) {
  x = x - ((x >> 1) & 0x5555u);
  x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
  x = (x + (x >> 4)) & 0x0F0Fu;
  return (x + (x >> 8)) & 0x1Fu;
}

// Converts from `*p` to `*q` the run of bytes below 0x80 by `ascii`, the
// actions for `flags`, sixteen bytes at a time while at least sixteen are
// left, and moves both on.  Each step converts all sixteen bytes as if they
// were ASCII, one after another with no branch, then moves on by those before
// the first byte of 0x80 or above: what the others wrote lies past the new
// end of the output and is written over.  Sixteen bytes left in the input
// leave room for thirty-two in the output.
void convert_ascii(const unsigned char** p, unsigned char** q, const unsigned char* end,
                   const AsciiAction* ascii, WidthFlags flags) {
#if defined(KWZ_PAIR_SCAN)
  // The bytes that become two, by their kind and its bit.
  auto all_if = [flags](WidthFlags bit) {
    return _mm_set1_epi8(static_cast<char>((flags & bit) ? 0xFF : 0));
  };
  auto within = [](__m128i v, int lo, int hi) {
    return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(lo - 1))),
                         _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(hi + 1))));
  };
  const __m128i space_on = all_if(FULL_SPACE);
  const __m128i digits_on = all_if(FULL_DIGITS);
  const __m128i alpha_on = all_if(FULL_ALPHA);
  const __m128i symbols_on = all_if(FULL_SYMBOLS);
  const unsigned char* r = *p;
  unsigned char* w = *q;
  while (end - r >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
    const __m128i digit = within(v, 0x30, 0x39);
    const __m128i alpha = _mm_or_si128(within(v, 0x41, 0x5A), within(v, 0x61, 0x7A));
    const __m128i symbol = _mm_andnot_si128(_mm_or_si128(digit, alpha), within(v, 0x21, 0x7E));
    const __m128i two = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x20)), space_on),
                     _mm_and_si128(digit, digits_on)),
        _mm_or_si128(_mm_and_si128(alpha, alpha_on), _mm_and_si128(symbol, symbols_on)));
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
    const auto grown = static_cast<unsigned>(_mm_movemask_epi8(two));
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
#else
  (void)p;
  (void)q;
  (void)end;
  (void)ascii;
  (void)flags;
#endif
}

// What one call of the walk derives from its flags: for each kind of
// double-byte character whether it converts and what class it leaves, and
// for each class of half-width byte whether it converts, with and without a
// half-width letter before it.  A few dozen bytes, set up once per call.
struct Plan {
  std::uint32_t pair_conv[8];        // bit per A_* kind, by prev_class (for ・゛゜ー)
  std::uint32_t pair_conv_any;       // bit per A_* kind that converts after some class
  std::uint32_t space_short;         // bit A_SPACE when the ideographic space becomes one space
  unsigned char pair_prev[A_KINDS];  // the class left, or PAIR_KEEPS
  unsigned char high_conv[8][2];     // by B_* class, then prev_class == CLS_HALF_KANA
};

Plan make_plan(WidthFlags f) {
  Plan s{};
  const bool symbols = (f & HALF_SYMBOLS) != 0;
  const bool backslash_full = (f & BACKSLASH_FULL) != 0;
  std::uint32_t c = 0;
  if (f & (HALF_SPACE | HALF_SYMBOLS)) c |= 1u << A_SPACE;
  if (f & HALF_KANA_SYMBOLS) c |= 1u << A_KANA_FIXED;
  if (symbols) c |= 1u << A_SYMBOL;
  if (symbols && !backslash_full) c |= 1u << A_YEN;
  if (symbols && backslash_full) c |= 1u << A_BACKSLASH;
  if (f & HALF_DIGITS) c |= 1u << A_DIGIT;
  if (f & HALF_ALPHA) c |= 1u << A_ALPHA;
  if (f & HALF_HIRAGANA) c |= 1u << A_HIRAGANA;
  if (f & HALF_KATAKANA) c |= 1u << A_KATAKANA;
  for (unsigned char& k : s.pair_prev) k = PAIR_KEEPS;
  if (f & (HALF_SPACE | HALF_SYMBOLS)) s.pair_prev[A_SPACE] = CLS_DOUBLE;
  if (symbols) {
    s.pair_prev[A_SYMBOL] = s.pair_prev[A_YEN] = s.pair_prev[A_BACKSLASH] = CLS_DOUBLE;
  }
  s.pair_prev[A_DIGIT] = s.pair_prev[A_ALPHA] = s.pair_prev[A_OTHER] = CLS_DOUBLE;
  s.pair_prev[A_HIRAGANA] = s.pair_prev[A_HIRAGANA_ROW] = CLS_HIRAGANA;
  s.pair_prev[A_KATAKANA] = s.pair_prev[A_KATAKANA_ROW] = CLS_KATAKANA;
  for (int k = 0; k < 8; ++k) {
    WidthFlags bit = HALF_KANA_SYMBOLS;
    if (k == CLS_HIRAGANA) bit = HALF_HIRAGANA;
    if (k == CLS_KATAKANA) bit = HALF_KATAKANA;
    s.pair_conv[k] = c | ((f & bit) ? 1u << A_KANA_CONTEXT : 0u);
    s.pair_conv_any |= s.pair_conv[k];
  }
  const bool kana_symbols = (f & FULL_KANA_SYMBOLS) != 0;
  const bool letters = (f & (FULL_KATAKANA | FULL_HIRAGANA)) != 0;
  for (int hk = 0; hk < 2; ++hk) {
    s.high_conv[B_KANA_PUNCT][hk] = kana_symbols;
    s.high_conv[B_DOT_BAR][hk] = hk ? letters : kana_symbols;
    s.high_conv[B_MARK][hk] = kana_symbols || (hk && letters);
  }
  s.space_short = (f & HALF_SPACE) ? 0u : 1u << A_SPACE;
  return s;
}

// Converts the pair at `*p`, if there is a whole one, to `*q`: its
// half-width form or itself, by lookups and selects, and sets `*prev` by the
// class it leaves.  Returns false, moving nothing, when no whole pair is left.
inline bool convert_pair(const unsigned char** pp, unsigned char** qq, const unsigned char* end,
                         const Plan& plan, std::uint8_t* prev) {
  const unsigned char* const p = *pp;
  if (p + 1 >= end) return false;
  const unsigned char c0 = ByteClasses.v[p[0]];
  if (!((c0 << 1) & ByteClasses.v[p[1]] & B_TRAIL_OK)) return false;  // lead and valid trail
  const PairAction& a = PairActions.v[(c0 >> B_GROUP_SHIFT) & 3][p[1]];
  const unsigned kind = a.kind;
  // All ones when the pair converts; masks instead of branches, since
  // converted and unconverted kinds alternate without a pattern.
  const unsigned conv = 0u - ((plan.pair_conv[*prev & 7] >> kind) & 1u);
  const unsigned len = a.len - ((plan.space_short >> kind) & 1u);
  std::uint16_t pair, half;
  std::memcpy(&pair, p, 2);
  std::memcpy(&half, a.half, 2);
  const std::uint16_t put = static_cast<std::uint16_t>(pair ^ ((pair ^ half) & conv));
  std::memcpy(*qq, &put, 2);
  *qq += 2 - ((2 - len) & conv);
  const unsigned char e = plan.pair_prev[kind];
  *prev = (e & PAIR_KEEPS) ? *prev : e;
  *pp = p + 2;
  return true;
}

// The class that single bytes 0x80-0xFF other than lead bytes leave, by B_*
// class: 0x80 the single-byte class, a letter its own, the rest none.
constexpr unsigned char HighPrev[8] = {PAIR_KEEPS, CLS_SINGLE, PAIR_KEEPS,    PAIR_KEEPS,
                                       PAIR_KEEPS, PAIR_KEEPS, CLS_HALF_KANA, PAIR_KEEPS};

// Copies from `*p` to `*q` the run of single bytes 0x80-0xFF that are no
// lead bytes, sixteen bytes at a time while at least sixteen are left, moves
// both on and sets `*prev` by the last of them that sets a class: 0x80 the
// single-byte class, a half-width letter its own.
void copy_high_run(const unsigned char** p, unsigned char** q, const unsigned char* end,
                   std::uint8_t* prev) {
#if defined(KWZ_PAIR_SCAN)
  const unsigned char* r = *p;
  unsigned char* w = *q;
  while (end - r >= 16) {
    const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), raw);
    const LeadTrailBits bits = lead_trail_bits(raw);
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(raw));
    const unsigned stop = ~high | bits.lead;
    const unsigned n = (stop & 0xFFFFu) != 0 ? static_cast<unsigned>(__builtin_ctz(stop)) : 16u;
    // Letters are 0xA6-0xDD but for 0xB0; biased to compare as signed.
    const __m128i v = _mm_xor_si128(raw, _mm_set1_epi8(static_cast<char>(0x80)));
    auto biased = [](int b) { return _mm_set1_epi8(static_cast<char>(b ^ 0x80)); };
    const __m128i letter = _mm_andnot_si128(
        _mm_cmpeq_epi8(raw, _mm_set1_epi8(static_cast<char>(0xB0))),
        _mm_and_si128(_mm_cmpgt_epi8(v, biased(0xA5)), _mm_cmplt_epi8(v, biased(0xDE))));
    const __m128i single = _mm_cmpeq_epi8(raw, _mm_set1_epi8(static_cast<char>(0x80)));
    const unsigned before = (1u << n) - 1;  // n < 32
    const unsigned setters =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(letter, single))) & before;
    if (setters != 0) {
      const unsigned last = 31u - static_cast<unsigned>(__builtin_clz(setters));
      *prev = r[last] == 0x80 ? CLS_SINGLE : CLS_HALF_KANA;
    }
    r += n;
    w += n;
    if (n != 16) break;
  }
  *p = r;
  *q = w;
#else
  (void)p;
  (void)q;
  (void)end;
  (void)prev;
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
  const Plan plan = make_plan(flags);
  const bool ascii_work = (flags & ASCII_FLAGS) != 0;
  const bool skip_runs =
      !((plan.pair_conv_any >> A_KATAKANA) & 1) && !((plan.pair_conv_any >> A_HIRAGANA) & 1);
  const AsciiAction* const ascii = AsciiActions.v[ascii_variant(flags)];
  const bool letters = (flags & (FULL_KATAKANA | FULL_HIRAGANA)) != 0;
  const LetterForms* const letter_forms =
      Letters.v[((flags & FULL_KATAKANA) ? 1 : 0) + ((flags & MARKS_SEPARATE) ? 2 : 0)];
  // Whether a flag converts any single byte 0x80-0xFF.
  const bool high_work = letters || (flags & FULL_KANA_SYMBOLS) != 0;
  const std::uint32_t(*const steps)[128] =
      letters && (flags & FULL_KANA_SYMBOLS) != 0
          ? HalfSteps.v[((flags & FULL_KATAKANA) ? 1 : 0) + ((flags & MARKS_SEPARATE) ? 2 : 0)]
          : nullptr;
  std::uint8_t prev = *prev_class;
  bool malformed = false;
  WidePlan wide = make_wide_plan(flags);
  wide.on = wide.on && plan.pair_conv_any == 0;

  // Every write below puts down two bytes and moves on by the one or two
  // that belong to the output: no character writes more than two bytes for
  // each byte it reads, so the spare byte stays inside the 2n bytes of `out`.
  // Sixteen bytes at a time where the flags allow; the walk below takes
  // what stops the chunks (a malformed pair, after which they go on) and
  // the last bytes.
  if (wide.on) {
    const WideStop w = convert_wide_chunks(p, q, end, wide, prev);
    p = w.in;
    q = w.out;
    prev = w.prev_class;
  }
  while (p < end) {
    if (plan.pair_conv[CLS_DOUBLE] != 0) {
      // Each pair by lookups and selects: its half-width form or itself,
      // and the class it leaves, without a branch on its kind.
      if (skip_runs) {
        while (end - p >= 2) {
          // The run of pairs of kinds that no set flag converts: they are
          // copied in one go, and only the class they leave is followed.
          // Worth it only while the converted kinds are rare in text, that
          // is while kana are left alone.
          const unsigned char* r = p;
          unsigned char last = PAIR_KEEPS;
          while (end - r >= 2) {
            const unsigned char c = cls[r[0]];
            if (!((c << 1) & cls[r[1]] & B_TRAIL_OK)) break;
            const unsigned kind = PairActions.v[(c >> B_GROUP_SHIFT) & 3][r[1]].kind;
            if ((plan.pair_conv_any >> kind) & 1) break;
            const unsigned char e = plan.pair_prev[kind];
            last = (e & PAIR_KEEPS) ? last : e;
            r += 2;
          }
          if (!(last & PAIR_KEEPS)) prev = last;
          if (r != p) {
            std::memcpy(q, p, static_cast<std::size_t>(r - p));
            q += r - p;
            p = r;
          }
          if (!convert_pair(&p, &q, end, plan, &prev)) break;
        }
      } else {
        // Kana convert: every pair takes the step.
        while (convert_pair(&p, &q, end, plan, &prev)) {
        }
      }
    } else {
      // No flag converts any double-byte character: copy the run of pairs
      // as it is found, and take the class from the last pair of the run
      // that sets one (lead byte other than 0x81).
      const unsigned char* r = p;
      unsigned char* w = q;
      copy_pair_run(&r, &w, end);
      while (end - r >= 2 && ((cls[r[0]] << 1) & cls[r[1]] & B_TRAIL_OK)) {
        std::memcpy(w, r, 2);
        w += 2;
        r += 2;
      }
      if (r != p) {
        const unsigned char* setter = r - 2;
        while (setter > p && setter[0] == 0x81) setter -= 2;
        if (setter[0] != 0x81) {
          prev = PairPrev[PairKinds.v[(cls[setter[0]] >> B_GROUP_SHIFT) & 3][setter[1]]];
        }
        q = w;
        p = r;
      }
    }
    if (p == end) break;

    const unsigned char b = *p;
    if (b < 0x80) {
      if (!ascii_work) {
        // No flag touches ASCII: copy the run, sixteen bytes at a time,
        // each step storing all of them and moving on to the first byte of
        // 0x80 or above (sixteen bytes left in the input leave thirty-two in
        // the output), then eight at a time while all of them are below 0x80.
        copy_ascii(&p, &q, end);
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
        // Each byte becomes its full-width form when its own bit is set:
        // sixteen at a time, then eight at a time while all of them are
        // ASCII, then one by one.
        convert_ascii(&p, &q, end, ascii, flags);
        while (end - p >= 8) {
          std::uint64_t v;
          std::memcpy(&v, p, 8);
          if (v & HIGH_BITS) break;
          for (int k = 0; k < 8; ++k) {
            const AsciiAction& a = ascii[p[k]];
            std::memcpy(q, a.out, 2);
            q += a.len;
          }
          p += 8;
        }
        while (p < end && *p < 0x80) {
          const AsciiAction& a = ascii[*p++];
          std::memcpy(q, a.out, 2);
          q += a.len;
        }
      }
      prev = CLS_SINGLE;  // every byte below 0x80 sets it
      continue;
    }

    if ((cls[b] & B_CLASS_MASK) == B_LEAD) {
      // Whole pairs were taken above; what reaches here is a lead byte
      // without a valid trail byte.
      if (end - p > 1) {
        // Drop the lead byte alone; the byte after it is read again as a
        // character of its own, so a stray lead byte never eats a newline.
        prev = CLS_DOUBLE;
        malformed = true;
        ++p;
        if (wide.on) {
          const WideStop w = convert_wide_chunks(p, q, end, wide, prev);
          p = w.in;
          q = w.out;
          prev = w.prev_class;
        }
      } else if (!line_ends) {
        end = p;  // the trail byte opens the next piece: leave the lead byte for it
      } else {
        ++p;  // the line ends inside the character: drop its lead byte
      }
      continue;
    }

    // A run of single bytes 0x80-0xFF: half-width kana, marks and the
    // classless bytes.
    if (!high_work) {
      // No flag converts them: copy the run, sixteen bytes at a time, and
      // take the class from the last byte of it that sets one.
      copy_high_run(&p, &q, end, &prev);
      while (p < end) {
        const unsigned char h = *p;
        const unsigned k = cls[h] & B_CLASS_MASK;
        if (k == B_ASCII || k == B_LEAD) break;
        *q++ = h;
        ++p;
        const unsigned char e = HighPrev[k];
        prev = (e & PAIR_KEEPS) ? prev : e;
      }
      continue;
    }
    if (steps != nullptr) {
      // Letters and kana symbols all convert: each byte by one lookup on
      // itself and the byte after it, one byte at a time, so that no read
      // waits for a mark to be found.  A mark that a letter takes is written
      // too but counts for nothing.
      unsigned keep = 0xFF;
      while (end - p >= 2) {
        const unsigned char h = p[0];
        const unsigned k = cls[h] & B_CLASS_MASK;
        if (k == B_ASCII || k == B_LEAD) break;
        const unsigned char next = p[1];
        const unsigned after = (next == 0xDE) + 2u * (next == 0xDF);
        const std::uint32_t e = steps[after][h & 0x7F];
        q[0] = static_cast<unsigned char>(e);
        q[1] = static_cast<unsigned char>(e >> 8);
        q += (e >> 16) & keep;
        keep = e >> 24;
        ++p;
        const unsigned char c = HighPrev[k];
        prev = (c & PAIR_KEEPS) ? prev : c;
      }
      p += keep == 0;  // the mark that the last letter took
    }
    while (p < end) {
      const unsigned char h = *p;
      const unsigned k = cls[h] & B_CLASS_MASK;
      if (k == B_ASCII || k == B_LEAD) break;
      if (k == B_LETTER && letters) {
        const LetterForms& lf = letter_forms[h - 0xA6];
        if (end - p == 1 && !line_ends && lf.voiced != 0) {
          end = p;  // a mark may open the next piece: leave the letter for it
          break;
        }
        // Branches, not selects: they are mostly guessed right, and a
        // select would hold the next byte's read until the tables answer.
        const unsigned char next = end - p > 1 ? p[1] : 0;
        const bool voiced = next == 0xDE && lf.voiced != 0;
        const bool semi = next == 0xDF && lf.semi != 0;
        const unsigned code = voiced ? lf.voiced : semi ? lf.semi : lf.code;
        q[0] = static_cast<unsigned char>(code >> 8);
        q[1] = static_cast<unsigned char>(code);
        q += 2;
        p += 1 + (voiced | semi);  // an absorbed mark sets nothing
        prev = CLS_HALF_KANA;
        continue;
      }
      const bool full = plan.high_conv[k][prev == CLS_HALF_KANA] != 0;
      const unsigned code = HighFull.code[h];
      q[0] = full ? static_cast<unsigned char>(code >> 8) : h;
      q[1] = static_cast<unsigned char>(code);
      q += full ? 2 : 1;
      ++p;
      const unsigned char e = HighPrev[k];
      prev = (e & PAIR_KEEPS) ? prev : e;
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

// The width converter's walk over a piece of a line, written once for every
// kernel.  It is complete on its own: with PlainRuns it takes every byte
// with plain code (eight bytes at a time where a run needs nothing), and that
// is the plain kernel.  A vector kernel hands in its own runs, which take
// many bytes at a time where they can and stop where the walk has to decide;
// a run that does nothing leaves the bytes to the walk.
#ifndef KWZ_WALK_H
#define KWZ_WALK_H

#include <cstdint>
#include <cstring>

#include "plan.h"

namespace kwz {

// Where a kernel's chunks stopped: its input and output, and the class there.
struct ChunkStop {
  const unsigned char* in;
  unsigned char* out;
  std::uint8_t prev_class;
};

// The runs of the plain kernel: none.  Each takes bytes from `*p` to `*q`
// and moves both on, and may leave every byte to the walk; see the vector
// kernels for what each one takes.
struct PlainRuns {
  // True when no lead byte among the `n` bytes at `p` lacks its valid trail
  // byte; false also when the kernel cannot tell cheaply.
  static bool well_formed(const unsigned char*, std::size_t) { return false; }
  // A run of double-byte characters, copied.
  static void copy_pairs(const unsigned char**, unsigned char**, const unsigned char*) {}
  // A run of bytes below 0x80, copied.
  static void copy_ascii(const unsigned char**, unsigned char**, const unsigned char*) {}
  // A run of bytes below 0x80, converted by `ascii`, the actions of `flags`.
  static void convert_ascii(const unsigned char**, unsigned char**, const unsigned char*,
                            const AsciiAction*, WidthFlags) {}
  // A run of double-byte characters, converted by `plan`, the class in
  // `*prev`.  Returns true when it stopped at a byte that starts no whole pair.
  static bool convert_pairs(const unsigned char**, unsigned char**, const unsigned char*,
                            const Plan&, std::uint8_t*) {
    return false;
  }
  // A run of single bytes 0x80-0xFF that are no lead bytes, copied, the
  // class in `*prev`.
  static void copy_high(const unsigned char**, unsigned char**, const unsigned char*,
                        std::uint8_t*) {}
  // Chunks that convert everything under the flag words that they serve,
  // from a character start, stopping at a malformed pair or near the end.
  static bool chunks_serve(WidthFlags, const Plan&) { return false; }
  static ChunkStop chunks(const unsigned char* in, unsigned char* out, const unsigned char*,
                          WidthFlags, const Plan&, std::uint8_t prev_class) {
    return {in, out, prev_class};
  }
};

constexpr std::uint64_t WORD_HIGH_BITS = 0x8080808080808080ULL;

// Converts the pair at `*p`, if there is a whole one, to `*q`: its
// half-width form or itself, by lookups and selects, and sets `*prev` by the
// class it leaves.  Returns false, moving nothing, when no whole pair is left.
inline bool convert_pair(const unsigned char** pp, unsigned char** qq, const unsigned char* end,
                         const Plan& plan, std::uint8_t* prev) {
  const unsigned char* const p = *pp;
  if (p + 1 >= end) return false;
  const unsigned char c0 = ByteClasses.v[p[0]];
  if (!((c0 << 1) & ByteClasses.v[p[1]] & B_TRAIL_OK)) return false;  // lead and valid trail
  const HalfForm& a = HalfForms.v[(c0 >> B_GROUP_SHIFT) & 3][p[1]];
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
  *prev = (e & CLASS_KEPT) ? *prev : e;
  *pp = p + 2;
  return true;
}

// Converts the `n` bytes at `in`, as convert_piece does, with the runs of a
// kernel.  Every write below puts down two bytes and moves on by the one or
// two that belong to the output: no character writes more than two bytes for
// each byte it reads, so the spare byte stays inside the 2n bytes of `out`.
template <class Runs>
inline __attribute__((always_inline)) PieceResult walk(unsigned char* out, const unsigned char* in,
                                                       std::size_t n, WidthFlags flags,
                                                       std::uint8_t* prev_class, bool line_ends) {
  // With no flag set, every well-formed character is copied as it stands:
  // whole lines that hold no malformed sequence come out unchanged, and
  // their final 0x0A leaves the single-byte class.
  if (flags == 0 && line_ends && n > 0 && in[n - 1] == 0x0A && Runs::well_formed(in, n)) {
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
  const AsciiAction* const ascii = AsciiActions.v[ascii_variant(flags)];
  const bool letters = (flags & (FULL_KATAKANA | FULL_HIRAGANA)) != 0;
  const LetterForms* const letter_forms = Letters.v[letter_variant(flags)];
  // Whether a flag converts any single byte 0x80-0xFF.
  const bool high_work = letters || (flags & FULL_KANA_SYMBOLS) != 0;
  const std::uint32_t(*const steps)[128] =
      letters && (flags & FULL_KANA_SYMBOLS) != 0 ? HalfSteps.v[letter_variant(flags)] : nullptr;
  std::uint8_t prev = *prev_class;
  bool malformed = false;
  const bool chunks = Runs::chunks_serve(flags, plan);

  // The kernel's chunks where the flags allow; the walk below takes what
  // stops them (a malformed pair, after which they go on) and the last bytes.
  // Where they stopped, at a malformed pair or at single bytes that they
  // leave to the walk, they go on after the walk has taken those; after
  // single bytes only until they stop again at once (text full of them).
  const auto resume = [&](bool on) {
    if (!on) return false;
    const ChunkStop c = Runs::chunks(p, q, end, flags, plan, prev);
    const bool moved = c.in != p;
    p = c.in;
    q = c.out;
    prev = c.prev_class;
    return moved;
  };
  bool after_singles = resume(chunks);
  while (p < end) {
    if (plan.pair_conv[CLS_DOUBLE] != 0) {
      // Many pairs at a time, up to the first byte that starts no whole
      // pair; pair by pair only where the run stopped short of it: near the
      // end, or no vector run.
      if (!Runs::convert_pairs(&p, &q, end, plan, &prev)) {
        while (convert_pair(&p, &q, end, plan, &prev)) {
        }
      }
    } else {
      // No flag converts any double-byte character: copy the run of pairs
      // as it is found, and take the class from the last pair of the run
      // that sets one (lead byte other than 0x81).
      const unsigned char* r = p;
      unsigned char* w = q;
      Runs::copy_pairs(&r, &w, end);
      while (end - r >= 2 && ((cls[r[0]] << 1) & cls[r[1]] & B_TRAIL_OK)) {
        std::memcpy(w, r, 2);
        w += 2;
        r += 2;
      }
      if (r != p) {
        unsigned char e = CLASS_KEPT;
        for (const unsigned char* setter = r; setter > p && e == CLASS_KEPT;) {
          setter -= 2;
          e = PairClasses.v[PairKinds.v[lead_group(setter[0])][setter[1]]];
        }
        if (e != CLASS_KEPT) prev = e;
        q = w;
        p = r;
      }
    }
    if (p == end) break;

    const unsigned char b = *p;
    if (b < 0x80) {
      if (!ascii_work) {
        // No flag touches ASCII: copy the run, many bytes at a time, then
        // eight at a time while all of them are below 0x80.
        Runs::copy_ascii(&p, &q, end);
        while (end - p >= 8) {
          std::uint64_t v;
          std::memcpy(&v, p, 8);
          if (v & WORD_HIGH_BITS) break;
          std::memcpy(q, &v, 8);
          p += 8;
          q += 8;
        }
        while (p < end && *p < 0x80) *q++ = *p++;
      } else {
        // Each byte becomes its full-width form when its own bit is set:
        // many at a time, then eight at a time while all of them are ASCII,
        // then one by one.
        Runs::convert_ascii(&p, &q, end, ascii, flags);
        while (end - p >= 8) {
          std::uint64_t v;
          std::memcpy(&v, p, 8);
          if (v & WORD_HIGH_BITS) break;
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
        resume(chunks);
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
      // No flag converts them: copy the run, many bytes at a time, and take
      // the class from the last byte of it that sets one.
      Runs::copy_high(&p, &q, end, &prev);
      while (p < end) {
        const unsigned char h = *p;
        const unsigned k = cls[h] & B_CLASS_MASK;
        if (k == B_ASCII || k == B_LEAD) break;
        *q++ = h;
        ++p;
        const unsigned char e = ClassAfterByte[k];
        prev = (e & CLASS_KEPT) ? prev : e;
      }
      after_singles = after_singles && resume(true);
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
        const unsigned after = (next == VOICED_MARK) + 2u * (next == SEMI_VOICED_MARK);
        const std::uint32_t e = steps[after][h & 0x7F];
        q[0] = static_cast<unsigned char>(e);
        q[1] = static_cast<unsigned char>(e >> 8);
        q += (e >> 16) & keep;
        keep = e >> 24;
        ++p;
        const unsigned char c = ClassAfterByte[k];
        prev = (c & CLASS_KEPT) ? prev : c;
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
        const bool voiced = next == VOICED_MARK && lf.voiced != 0;
        const bool semi = next == SEMI_VOICED_MARK && lf.semi != 0;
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
      const unsigned char e = ClassAfterByte[k];
      prev = (e & CLASS_KEPT) ? prev : e;
    }
    after_singles = after_singles && resume(true);
  }

  *prev_class = prev;
  return {static_cast<std::size_t>(p - in), static_cast<std::size_t>(q - out), malformed};
}

}  // namespace kwz

#endif

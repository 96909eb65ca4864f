// convert_piece against a plain, slow walk of the conversion rules, written
// rule by rule with nothing but the transcribed tables: random and structured
// lines, whole and cut, under every flag word.  The fast paths of the
// converter are only trusted as far as they agree with this walk.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "kwz/convert.h"
#include "kwz_test.h"
#include "levels.h"
#include "sjis_bytes.h"
#include "tables.h"

using namespace kwz;
using kwz_test::hex;
using kwz_test::is_half_letter;
using kwz_test::is_lead;
using kwz_test::is_trail;

namespace {

struct Result {
  std::string out;
  std::size_t consumed;
  bool malformed;
  std::uint8_t prev;
};

void put(std::string* out, unsigned code) {
  if (code > 0xFF) out->push_back(static_cast<char>(code >> 8));
  out->push_back(static_cast<char>(code & 0xFF));
}

void put_pair(std::string* out, int lead, int trail) {
  out->push_back(static_cast<char>(lead));
  out->push_back(static_cast<char>(trail));
}

// The kana rule: the half-width form of kana index `index`, or the pair.
void half_kana(std::string* out, unsigned index, int lead, int trail) {
  const unsigned char e = KanaToHalf[index];
  if (e == 0xFF) return put_pair(out, lead, trail);
  out->push_back(static_cast<char>(0xA6 + (e & 0x3F)));
  if (e & 0x80) {
    out->push_back(static_cast<char>(0xDE));
  } else if (e & 0x40) {
    out->push_back(static_cast<char>(0xDF));
  }
}

// One valid double-byte character, full width to half width.
void pair_rules(std::string* out, int L, int T, WidthFlags f, std::uint8_t* prev) {
  if (L == 0x81) {
    if (T == 0x40 && (f & HALF_SPACE)) {
      out->append("  ");
      *prev = CLS_DOUBLE;
      return;
    }
    if (T == 0x45 || T == 0x4A || T == 0x4B || T == 0x5B) {
      bool conv;
      if (*prev == CLS_HIRAGANA) {
        conv = (f & HALF_HIRAGANA) != 0;
      } else if (*prev == CLS_KATAKANA) {
        conv = (f & HALF_KATAKANA) != 0;
      } else {
        conv = (f & HALF_KANA_SYMBOLS) != 0;
      }
      if (conv) return put(out, SymbolToHalf[T - 0x40]);
      return put_pair(out, L, T);
    }
    if (T == 0x41 || T == 0x42 || T == 0x75 || T == 0x76) {
      if (f & HALF_KANA_SYMBOLS) return put(out, SymbolToHalf[T - 0x40]);
      return put_pair(out, L, T);
    }
    if (T >= 0x98) return put_pair(out, L, T);
    if (!(f & HALF_SYMBOLS)) return put_pair(out, L, T);
    *prev = CLS_DOUBLE;
    if (!(f & BACKSLASH_FULL) && T == 0x8F) return put(out, 0x5C);
    if ((f & BACKSLASH_FULL) && T == 0x5F) return put(out, 0x5C);
    if (SymbolToHalf[T - 0x40] != 0) return put(out, SymbolToHalf[T - 0x40]);
    return put_pair(out, L, T);
  }
  if (L == 0x82) {
    if (T >= 0x4F && T <= 0x58) {
      *prev = CLS_DOUBLE;
      if (f & HALF_DIGITS) return put(out, static_cast<unsigned>(T - 0x1F));
      return put_pair(out, L, T);
    }
    if (T >= 0x60 && T <= 0x79) {
      *prev = CLS_DOUBLE;
      if (f & HALF_ALPHA) return put(out, static_cast<unsigned>(T - 0x1F));
      return put_pair(out, L, T);
    }
    if (T >= 0x81 && T <= 0x9A) {
      *prev = CLS_DOUBLE;
      if (f & HALF_ALPHA) return put(out, static_cast<unsigned>(T - 0x20));
      return put_pair(out, L, T);
    }
    *prev = CLS_HIRAGANA;
    if (T >= 0x9F && T <= 0xF1 && (f & HALF_HIRAGANA)) {
      return half_kana(out, static_cast<unsigned>(T - 0x9F), L, T);
    }
    return put_pair(out, L, T);
  }
  if (L == 0x83) {
    *prev = CLS_KATAKANA;
    if (T >= 0x40 && T <= 0x94 && (f & HALF_KATAKANA)) {
      unsigned index = static_cast<unsigned>(T - 0x40);
      if (index > 0x3E) index -= 1;
      return half_kana(out, index, L, T);
    }
    return put_pair(out, L, T);
  }
  *prev = CLS_DOUBLE;
  put_pair(out, L, T);
}

unsigned kana_code(unsigned index, WidthFlags f) {
  if (f & FULL_KATAKANA) return 0x8340 + index + (index > 0x3E ? 1 : 0);
  return 0x829F + index;
}

// The line piece at `in` the way the rules walk it.  `next_known` is false at
// a piece's end that is not the line's end: a byte whose meaning hangs on the
// one after it is left there.
Result reference(const std::string& in, WidthFlags f, std::uint8_t prev, bool line_ends) {
  Result r{"", 0, false, prev};
  const std::size_t n = in.size();
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(in[i]); };
  const bool letters = (f & (FULL_KATAKANA | FULL_HIRAGANA)) != 0;
  std::size_t i = 0;
  while (i < n) {
    const int b = at(i);
    if (is_lead(b)) {
      if (i + 1 == n) {
        if (!line_ends) break;  // its trail byte comes with the next piece
        ++i;                    // the line ends inside the character
        continue;
      }
      const int t = at(i + 1);
      if (is_trail(t)) {
        pair_rules(&r.out, b, t, f, &r.prev);
        i += 2;
      } else {
        r.prev = CLS_DOUBLE;
        r.malformed = true;
        ++i;  // the lead byte goes; the byte after it is read again
      }
      continue;
    }
    if (b < 0x80) {
      r.prev = CLS_SINGLE;
      unsigned code = static_cast<unsigned>(b);
      if (b == 0x20) {
        if (f & FULL_SPACE) code = 0x8140;
      } else if (b >= 0x30 && b <= 0x39) {
        if (f & FULL_DIGITS) code = static_cast<unsigned>(b) + 0x821F;
      } else if (b >= 0x41 && b <= 0x5A) {
        if (f & FULL_ALPHA) code = static_cast<unsigned>(b) + 0x821F;
      } else if (b >= 0x61 && b <= 0x7A) {
        if (f & FULL_ALPHA) code = static_cast<unsigned>(b) + 0x8220;
      } else if (b > 0x20 && b < 0x7F && (f & FULL_SYMBOLS)) {
        int idx = b >= 0x7B ? b - 0x5F : b >= 0x5B ? b - 0x45 : b >= 0x3A ? b - 0x2B : b - 0x21;
        if (b == 0x5C && (f & BACKSLASH_FULL)) idx = 39;
        code = 0x8100u + SymbolToFull[idx];
      }
      put(&r.out, code);
      ++i;
      continue;
    }
    if (b == 0x80) {
      r.prev = CLS_SINGLE;
      put(&r.out, 0x80);
      ++i;
      continue;
    }
    if (b >= 0xA1 && b <= 0xA4) {
      put(&r.out, (f & FULL_KANA_SYMBOLS) ? 0x8100u + SymbolToFull[32 + b - 0xA1] : b);
      ++i;
      continue;
    }
    if (b == 0xA5 || b == 0xB0) {
      const bool conv = r.prev == CLS_HALF_KANA ? letters : (f & FULL_KANA_SYMBOLS) != 0;
      put(&r.out, conv ? (b == 0xA5 ? 0x8145u : 0x815Bu) : static_cast<unsigned>(b));
      ++i;
      continue;
    }
    if (b == 0xDE || b == 0xDF) {
      const bool conv = (f & FULL_KANA_SYMBOLS) || (r.prev == CLS_HALF_KANA && letters);
      put(&r.out, conv ? 0x8100u + SymbolToFull[37 + b - 0xDE] : static_cast<unsigned>(b));
      ++i;
      continue;
    }
    if (is_half_letter(b)) {
      if (!letters) {
        r.prev = CLS_HALF_KANA;
        put(&r.out, static_cast<unsigned>(b));
        ++i;
        continue;
      }
      const unsigned char e = KanaToFull[b - 0xA6];
      const bool kata = (f & FULL_KATAKANA) != 0;
      const bool separate = (f & MARKS_SEPARATE) != 0;
      const bool voiced_ok = (e & 0x80) && (b != 0xB3 || (kata && !separate));
      if (i + 1 == n && !line_ends && voiced_ok) break;  // a mark may follow
      r.prev = CLS_HALF_KANA;
      const int next = i + 1 < n ? at(i + 1) : -1;
      unsigned index = e & 0x7F;
      ++i;
      if (next == 0xDE && voiced_ok) {
        ++i;
        if (b == 0xB3) {
          put(&r.out, 0x8394);
          continue;
        }
        index += 1;
      } else if (next == 0xDF && b >= 0xCA && b <= 0xCE && !separate) {
        ++i;
        index += 2;
      }
      put(&r.out, kana_code(index, f));
      continue;
    }
    // 0xA0, 0xFD-0xFF
    put(&r.out, static_cast<unsigned>(b));
    ++i;
  }
  r.consumed = i;
  return r;
}

Result fast(const std::string& in, WidthFlags f, std::uint8_t prev, bool line_ends) {
  const kwz_test::Piece r = kwz_test::convert_exact(in, f, prev, line_ends);
  EXPECT_LE(r.written, 2 * in.size());
  return {r.out, r.consumed, r.malformed, r.prev};
}

// Compares one line, whole and cut at `cut`, the rest handed in again.
::testing::AssertionResult agrees(const std::string& line, WidthFlags f, std::size_t cut) {
  const Result want = reference(line, f, CLS_SINGLE, true);
  const Result got = fast(line, f, CLS_SINGLE, true);
  if (got.out != want.out || got.malformed != want.malformed || got.prev != want.prev ||
      got.consumed != line.size()) {
    return ::testing::AssertionFailure()
           << "flags 0x" << std::hex << f << " line " << hex(line) << "\n want " << hex(want.out)
           << " prev " << int(want.prev) << " malformed " << want.malformed << "\n  got "
           << hex(got.out) << " prev " << int(got.prev) << " malformed " << got.malformed;
  }
  const std::string head = line.substr(0, cut);
  const Result wp = reference(head, f, CLS_SINGLE, false);
  const Result gp = fast(head, f, CLS_SINGLE, false);
  if (gp.out != wp.out || gp.consumed != wp.consumed || gp.prev != wp.prev ||
      gp.malformed != wp.malformed) {
    return ::testing::AssertionFailure()
           << "flags 0x" << std::hex << f << " piece " << hex(head) << "\n want " << hex(wp.out)
           << " consumed " << wp.consumed << " prev " << int(wp.prev) << "\n  got " << hex(gp.out)
           << " consumed " << gp.consumed << " prev " << int(gp.prev);
  }
  const Result rest = fast(line.substr(gp.consumed), f, gp.prev, true);
  if (gp.out + rest.out != want.out || rest.prev != want.prev) {
    return ::testing::AssertionFailure()
           << "flags 0x" << std::hex << f << " cut at " << cut << " of " << hex(line) << " gives "
           << hex(gp.out + rest.out) << " for " << hex(want.out);
  }
  return ::testing::AssertionSuccess();
}

std::string ch(int b) { return std::string(1, static_cast<char>(b)); }

// Characters that the rules treat specially, the bytes around them included.
std::string interesting(std::mt19937& rng) {
  static const std::vector<std::string> pool = {
      "\x81\x45", "\x81\x4A", "\x81\x4B", "\x81\x5B", "\x81\x40", "\x81\x8F",
      "\x81\x5F", "\x81\x41", "\x81\x75", "\x81\x49", "\x81\x98", "\x81\x4C",
      "\x82\xA0", "\x82\xAA", "\x82\xEC", "\x82\x50", "\x82\x60", "\x82\x81",
      "\x82\x9E", "\x82\xF2", "\x83\x41", "\x83\x4B", "\x83\x70", "\x83\x7E",
      "\x83\x80", "\x83\x94", "\x83\x95", "\x83\x9F", "\x88\x9F", "\x88\x41",
      "\xE0\x40", "\xFC\xFC", "\xB6",     "\xB3",     "\xCA",     "\xB1",
      "\xDD",     "\xA6",     "\xDE",     "\xDF",     "\xA5",     "\xB0",
      "\xA1",     "\xA4",     "\xA0",     "\x80",     "\xFD",     "\xFF",
      "\x5C",     "\x7F",     " ",        "\n",       "\t",       "A",
      "z",        "5",        "!",        "~",        "@",        std::string(1, '\0')};
  std::uniform_int_distribution<int> how(0, 9);
  std::uniform_int_distribution<std::size_t> from_pool(0, pool.size() - 1);
  std::uniform_int_distribution<int> any(0, 255);
  std::uniform_int_distribution<int> lead(0x81, 0x83);
  const int k = how(rng);
  if (k < 5) return pool[from_pool(rng)];
  if (k < 7) return ch(lead(rng)) + ch(any(rng));  // every trail, valid or not
  if (k < 8) return ch(0xA0 + any(rng) % 0x40);    // half-width kana and marks
  return ch(any(rng));
}

std::string random_line(std::mt19937& rng, int max_len) {
  std::uniform_int_distribution<int> len(0, max_len);
  std::string line;
  const int n = len(rng);
  while (static_cast<int>(line.size()) < n) line += interesting(rng);
  return line;
}

class Reference : public kwz_test::AtEachLevel {};
KWZ_AT_EACH_LEVEL(Reference);

TEST_P(Reference, RandomLinesUnderEveryFlagWord) {
  std::mt19937 rng(20240701);
  for (unsigned f = 0; f <= 0xFFFF; ++f) {
    const std::string line = random_line(rng, 24);
    std::uniform_int_distribution<std::size_t> cut(0, line.size());
    ASSERT_TRUE(agrees(line, static_cast<WidthFlags>(f), cut(rng)));
  }
}

TEST_P(Reference, LongerLinesUnderEveryLowByteWithSampledHighBytes) {
  std::mt19937 rng(7);
  const unsigned highs[] = {0x00, 0x1F, 0x80, 0x8F, 0x9F, 0xB0, 0xF8, 0xFF};
  for (unsigned low = 0; low < 256; ++low) {
    for (unsigned high : highs) {
      const WidthFlags f = static_cast<WidthFlags>(high << 8 | low);
      for (int k = 0; k < 3; ++k) {
        const std::string line = random_line(rng, 120);
        std::uniform_int_distribution<std::size_t> cut(0, line.size());
        ASSERT_TRUE(agrees(line, f, cut(rng)));
      }
    }
  }
}

// Long runs of kanji and kana, where the walk takes many pairs at once, with
// a few other characters dropped in at any offset.
std::string kanji_and_kana_line(std::mt19937& rng) {
  static const std::vector<std::string> run = {
      "\x88\x9F", "\x88\x41", "\x9F\xFC", "\xE0\x40", "\xEA\xA4", "\xFC\xFC",
      "\x84\x40", "\x82\x9F", "\x82\xA0", "\x82\xF1", "\x82\xF2", "\x82\xFC",
      "\x83\x40", "\x83\x94", "\x83\x95", "\x83\xFC", "\x83\x7E", "\x83\x80"};
  std::uniform_int_distribution<std::size_t> from_run(0, run.size() - 1);
  std::uniform_int_distribution<int> len(0, 48);
  std::uniform_int_distribution<int> odd(0, 7);
  std::string line;
  const int n = len(rng);
  for (int i = 0; i < n; ++i) line += odd(rng) == 0 ? interesting(rng) : run[from_run(rng)];
  return line;
}

TEST_P(Reference, RunsOfKanjiAndKanaUnderEveryLowByteWithSampledHighBytes) {
  std::mt19937 rng(16);
  const unsigned highs[] = {0x00, 0x08, 0x10, 0x30, 0x80, 0xFF};
  for (unsigned low = 0; low < 256; ++low) {
    for (unsigned high : highs) {
      const WidthFlags f = static_cast<WidthFlags>(high << 8 | low);
      for (int k = 0; k < 6; ++k) {
        const std::string line = kanji_and_kana_line(rng);
        std::uniform_int_distribution<std::size_t> cut(0, line.size());
        ASSERT_TRUE(agrees(line, f, cut(rng)));
      }
    }
  }
}

// Runs of ASCII of any length up to 40, letters, digits, symbols, spaces
// and controls, as source code and English text have them.
std::string ascii_run(std::mt19937& rng) {
  static const std::string bytes = "abcXYZ019 !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~ \t\r\x7F\x01";
  std::uniform_int_distribution<std::size_t> pick(0, bytes.size() - 1);
  std::uniform_int_distribution<int> len(0, 40);
  std::string run;
  for (int n = len(rng); n > 0; --n) run += bytes[pick(rng)];
  return run;
}

// Lines long enough to be taken many bytes at a time, mixing every kind of
// character, `per_word` of them under each flag word with a high byte of
// 0x00-0xFF and one of the low bytes `lows`.
void long_mixed_lines(std::mt19937& rng, std::initializer_list<unsigned> lows, int per_word) {
  std::uniform_int_distribution<int> kind(0, 3);
  for (unsigned high = 0; high < 256; ++high) {
    for (unsigned low : lows) {
      const WidthFlags f = static_cast<WidthFlags>(high << 8 | low);
      for (int k = 0; k < per_word; ++k) {
        std::string line;
        while (line.size() < 300) {
          const int what = kind(rng);
          line +=
              what == 0   ? kanji_and_kana_line(rng).substr(0, 20)
              : what == 1 ? random_line(rng, 20)
              : what == 2
                  ? ascii_run(rng)
                  : std::string("Ab 9!\\~\xB6\xDE\xCA\xDF\xB3\xDE\x83\x4A\x81\x5B\x82\x60\x81\x40");
        }
        std::uniform_int_distribution<std::size_t> cut(0, line.size());
        ASSERT_TRUE(agrees(line, f, cut(rng)));
      }
    }
  }
}

// Every flag word that converts no double-byte character (those that do
// are walked pair by pair above).
TEST_P(Reference, LongMixedLinesUnderEveryFlagWordThatKeepsThePairs) {
  std::mt19937 rng(64);
  long_mixed_lines(rng, {0x00u, 0x80u}, 4);
}

// Flag words that convert both ways at once, ASCII to full width and
// double-byte characters to half width.
TEST_P(Reference, LongMixedLinesUnderFlagWordsThatConvertBothWays) {
  std::mt19937 rng(65);
  long_mixed_lines(rng, {0x01u, 0x17u, 0x3Fu, 0x7Fu}, 2);
}

// Flag words that switch every rule on and off in turn.
std::vector<WidthFlags> rule_flags() {
  std::vector<WidthFlags> v = {0,      0x00FF, 0xFF00, 0xFFFF, HALF_DEFAULT, FULL_DEFAULT,
                               0x1F17, 0x003F, 0x001F, 0x0008, 0x0010,       0x0020,
                               0x0030, 0x0041, 0x0081, 0x0040, 0x1000,       0x2000,
                               0x3000, 0x9000, 0xA000, 0xB800, 0x0800,       0x1800};
  return v;
}

// The class that the last character to set one leaves must come through
// any run of characters that keep it: double-byte symbols, kana punctuation,
// ･ ｰ, marks and the classless bytes, after text long enough to be taken
// many bytes at a time.
TEST_P(Reference, TheClassComesThroughCharactersThatKeepIt) {
  std::mt19937 rng(31);
  static const std::vector<std::string> keepers = {
      "\x81\x41", "\x81\x5B", "\x81\x45", "\xA1", "\xA5", "\xB0", "\xDE", "\xDF", "\xA0", "\xFD"};
  static const std::vector<std::string> setters = {"\x88\x9F", "\x82\xA0", "\x83\x41",
                                                   "\xB6",     "A",        "\x80"};
  std::uniform_int_distribution<std::size_t> keeper(0, keepers.size() - 1);
  std::uniform_int_distribution<std::size_t> setter(0, setters.size() - 1);
  std::uniform_int_distribution<int> count(0, 12);
  std::vector<WidthFlags> flags = rule_flags();
  flags.insert(flags.end(), {0x1F00, 0x1800, 0x3F00, 0x9F00, 0xDF80, 0x0700, 0x0100});
  for (WidthFlags f : flags) {
    for (int len = 0; len < 48; ++len) {
      std::string line = kanji_and_kana_line(rng).substr(0, static_cast<std::size_t>(len));
      line += setters[setter(rng)];
      for (int k = count(rng); k > 0; --k) line += keepers[keeper(rng)];
      std::uniform_int_distribution<std::size_t> cut(0, line.size());
      ASSERT_TRUE(agrees(line, f, cut(rng)));
    }
  }
}

TEST_P(Reference, EveryPairOfTheConvertedLeadsInEveryContext) {
  // Each pair after each kind of character, followed by the symbols and marks
  // whose conversion hangs on the class it leaves.
  const std::string before[] = {"", "\x82\xA0", "\x83\x41", "\xB6", "A", "\x88\x9F", "\x81\x49"};
  const std::string after = std::string("\x81\x45\x81\x5B\xDE\xB0") + "\x5C";
  for (WidthFlags f : rule_flags()) {
    for (const std::string& b : before) {
      for (int lead : {0x81, 0x82, 0x83, 0x88}) {
        for (int t = 0; t < 256; ++t) {
          const std::string line = b + ch(lead) + ch(t) + after;
          ASSERT_TRUE(agrees(line, f, b.size() + 1));
        }
      }
    }
  }
}

TEST_P(Reference, EveryKanaPairAtEveryPlaceOfALongLine) {
  // Each pair of lead 0x82 and 0x83 at each place of the first 64 bytes and
  // a few more, among kana (voiced ones too), kanji and ASCII, with ー after
  // it, under flag words that convert one kind of kana (the blocks that
  // look their pairs up take these) and both, and with ASCII to full width
  // (-e -j, -es -jh, and -epd -jdh, whose pairs fit no lookup).
  const std::vector<std::string> around = {"\x82\xA0", "\x82\xAA", "\x83\x4B", "\x81\x5B",
                                           "\x88\x9F", "a",        "\x82\xCF", "\x83\x94",
                                           "\x82\xF1", " ",        "\x83\x70", "\x81\x45"};
  std::string fill;
  for (std::size_t i = 0; fill.size() < 200; ++i) fill += around[i % around.size()];
  const WidthFlags flags[] = {0x0010, 0x0020, 0x00A0, 0x8020, 0x0030, 0x1F17, 0x4020, 0x0322};
  for (WidthFlags f : flags) {
    for (int lead : {0x82, 0x83}) {
      for (int t = 0x40; t <= 0xFC; ++t) {
        for (std::size_t at = 0; at < 72; ++at) {
          std::string line;
          for (std::size_t i = 0; line.size() + around[i % around.size()].size() <= at; ++i) {
            line += around[i % around.size()];
          }
          line.resize(at, 'x');
          line += ch(lead) + ch(t) + "\x81\x5B" + fill;
          ASSERT_TRUE(agrees(line, f, at + 1)) << "at " << at;
        }
      }
    }
  }
}

TEST_P(Reference, EveryHalfWidthByteBeforeEveryByte) {
  for (WidthFlags f : rule_flags()) {
    for (int a = 0x80; a < 0x100; ++a) {
      if (is_lead(a)) continue;
      for (int b = 0; b < 256; ++b) {
        const std::string line = ch(a) + ch(b) + "\xB0\xDF";
        ASSERT_TRUE(agrees(line, f, 1));
      }
    }
  }
}

TEST_P(Reference, RunsOfPairsBrokenAtEveryPlaceAndCutAtEveryByte) {
  // Runs long enough for the walk to take several pairs at once, of the kinds
  // whose output or class differ (ー and ・ after each kind of kana among
  // them), broken by one character at every pair of the run, the line cut
  // at every byte and the rest handed in again.
  const std::vector<std::string> kinds = {
      "\x83\x41", "\x81\x5B", "\x82\xA0", "\x81\x45", "\x88\x9F", "\x81\x40",
      "\x82\x50", "\x81\x41", "\x81\x49", "\x83\x94", "\x82\xAA", "\x81\x8F",
      "\x81\x5F", "\x83\x95", "\x82\x60", "\x81\x98", "\x83\x4B", "\x81\x4A"};
  const std::string breaks[] = {
      "\x83"
      "A",
      "\x83\x7F",
      "\x82",
      "A",
      "\xB6",
      "\xDE",
      "\n"};
  for (WidthFlags f : rule_flags()) {
    for (std::size_t shift = 0; shift < 3; ++shift) {
      std::string run;
      for (std::size_t i = 0; i < 18; ++i) run += kinds[(i * 7 + shift * 5) % kinds.size()];
      for (std::size_t at = 0; at <= 18; ++at) {
        for (const std::string& b : breaks) {
          const std::string line = run.substr(0, 2 * at) + b + run.substr(2 * at);
          for (std::size_t cut = 0; cut <= line.size(); ++cut) {
            ASSERT_TRUE(agrees(line, f, cut)) << "break " << hex(b) << " at pair " << at;
          }
        }
      }
    }
  }
}

}  // namespace

// transform_piece against a plain model of the transforms, one character at a
// time, under every flag word, on random bytes of every length around the
// sixteen-byte steps.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kwz/convert.h"
#include "kwz_test.h"
#include "levels.h"
#include "sjis_bytes.h"

using namespace kwz_test;

namespace {

using Bytes = std::vector<unsigned char>;

bool in(int b, int lo, int hi) { return b >= lo && b <= hi; }

// The rules as written, character by character.  Returns the new length.
std::size_t model(Bytes& s, unsigned flags) {
  std::size_t i = 0;
  while (i < s.size()) {
    const int b = s[i];
    if (!is_lead(b)) {
      if (in(b, 0x41, 0x5A) && (flags & kwz::LOWER_HALF))
        s[i] = static_cast<unsigned char>(b + 0x20);
      if (in(b, 0x61, 0x7A) && (flags & kwz::UPPER_HALF))
        s[i] = static_cast<unsigned char>(b - 0x20);
      ++i;
      continue;
    }
    if (i + 1 == s.size()) return i;  // a lead byte with no trail ends the line
    int lead = b;
    int t = s[i + 1];
    if (lead == 0x82 && in(t, 0x60, 0x79) && (flags & kwz::LOWER_FULL)) {
      t += 0x21;
    } else if (lead == 0x82 && in(t, 0x81, 0x9A) && (flags & kwz::UPPER_FULL)) {
      t -= 0x21;
    } else if (lead == 0x82 && in(t, 0x9F, 0xF1) && (flags & kwz::HIRA_TO_KATA)) {
      lead = 0x83;
      t -= 0x5F;
      if (t > 0x7E) ++t;
    } else if (lead == 0x83 && in(t, 0x40, 0x93) && (flags & kwz::KATA_TO_HIRA)) {
      lead = 0x82;
      if (t > 0x7E) --t;
      t += 0x5F;
    }
    s[i] = static_cast<unsigned char>(lead);
    s[i + 1] = static_cast<unsigned char>(t);
    i += 2;
  }
  return s.size();
}

// Pieces of text: characters at and beside the edges of every range, and
// bytes that pair with whatever follows them or stand alone.
const std::vector<Bytes> Pieces = {
    {'A'},        {'Z'},        {'a'},        {'z'},        {'@'},        {'['},
    {'`'},        {'{'},        {'0'},        {' '},        {0x00},       {0x0A},
    {0x7F},       {0x80},       {0xA0},       {0xB1},       {0xDF},       {0xFD},
    {0xFE},       {0xFF},       {0x81},       {0x82},       {0x83},       {0x9F},
    {0xE0},       {0xFC},       {0x82, 0x5F}, {0x82, 0x60}, {0x82, 0x79}, {0x82, 0x7A},
    {0x82, 0x80}, {0x82, 0x81}, {0x82, 0x9A}, {0x82, 0x9B}, {0x82, 0x9E}, {0x82, 0x9F},
    {0x82, 0xDD}, {0x82, 0xDE}, {0x82, 0xF1}, {0x82, 0xF2}, {0x83, 0x3F}, {0x83, 0x40},
    {0x83, 0x7E}, {0x83, 0x7F}, {0x83, 0x80}, {0x83, 0x93}, {0x83, 0x94}, {0x83, 0x96},
    {0x81, 0x82}, {0x82, 0x82}, {0x83, 0x83}, {0x88, 0x9F}, {0x81, 0x40}, {0x82, 0x41},
};

// Lines of about `n` bytes: mostly the pieces above, runs of kana and of
// ASCII, and a few bytes of any value.
Bytes random_line(std::mt19937& rng, std::size_t n) {
  Bytes s;
  while (s.size() < n) {
    const unsigned r = rng() % 16;
    if (r == 0) {
      s.push_back(static_cast<unsigned char>(rng()));
    } else if (r < 3) {
      for (unsigned k = rng() % 40; k > 0; --k) {  // ASCII words, as source code has them
        s.push_back(static_cast<unsigned char>(rng() % 4 ? 'a' + rng() % 26 : ' '));
      }
    } else if (r < 5) {
      for (unsigned k = rng() % 12; k > 0; --k) {  // kana of both kinds, as prose has them
        if (rng() % 2) {
          s.push_back(0x82);
          s.push_back(static_cast<unsigned char>(0x9F + rng() % (0xF2 - 0x9F)));
        } else {
          s.push_back(0x83);
          s.push_back(static_cast<unsigned char>(0x40 + rng() % (0x97 - 0x40)));
        }
      }
    } else {
      const Bytes& p = Pieces[rng() % Pieces.size()];
      s.insert(s.end(), p.begin(), p.end());
    }
  }
  s.resize(n);
  return s;
}

}  // namespace

class TransformReference : public kwz_test::AtEachLevel {};
KWZ_AT_EACH_LEVEL(TransformReference);

TEST_P(TransformReference, EveryFlagWordOnRandomLines) {
  const std::size_t lengths[] = {0,  1,  2,  3,  15, 16, 17, 18, 31, 32, 33, 34,
                                 47, 48, 49, 63, 64, 65, 66, 95, 96, 97, 255};
  std::mt19937 rng(20240611);
  int failures = 0;
  for (int round = 0; round < 60 && failures < 10; ++round) {
    for (const std::size_t n : lengths) {
      // Also at every alignment, and with the last byte a lead byte.
      const Bytes text = random_line(rng, n);
      Bytes ends_in_lead = text;
      if (!ends_in_lead.empty()) ends_in_lead.back() = round % 2 ? 0x82 : 0x83;
      for (const Bytes* line : {&text, static_cast<const Bytes*>(&ends_in_lead)}) {
        for (unsigned flags = 0; flags < 64; ++flags) {
          Bytes want = *line;
          const std::size_t want_n = model(want, flags);
          const std::size_t offset = (round + flags) % 16;
          const Transformed t = transform_exact(std::string(line->begin(), line->end()),
                                                static_cast<kwz::TransformFlags>(flags), offset);
          const std::size_t got_n = t.length;
          const Bytes got(t.bytes.begin(), t.bytes.end());
          if (got_n != want_n || got != want) {
            ++failures;
            ADD_FAILURE() << "flags 0x" << std::hex << flags << " length " << std::dec << n
                          << " returned " << got_n << ", expected " << want_n << "\n in   "
                          << hex(std::string(line->begin(), line->end())) << "\n got  "
                          << hex(std::string(got.begin(), got.end())) << "\n want "
                          << hex(std::string(want.begin(), want.end()));
          }
        }
      }
    }
  }
}

TEST_P(TransformReference, LongRunsOfPossibleLeadBytes) {
  // Which byte of a long run of lead-range bytes starts a character is known
  // only from where the run began, many blocks back.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    Bytes text;
    for (int k = rng() % 3; k > 0; --k) text.push_back('a');
    const std::size_t run = 1 + rng() % 150;
    for (std::size_t k = 0; k < run; ++k) {
      const unsigned char lead_range[] = {0x81, 0x82, 0x83, 0x9F, 0xE0, 0xFC};
      text.push_back(lead_range[rng() % 6]);
    }
    const Bytes tail = random_line(rng, 40);
    text.insert(text.end(), tail.begin(), tail.end());
    for (unsigned flags = 0; flags < 64; ++flags) {
      Bytes want = text;
      const std::size_t want_n = model(want, flags);
      Bytes got = text;
      const std::size_t got_n =
          kwz::transform_piece(got.data(), got.size(), static_cast<kwz::TransformFlags>(flags));
      ASSERT_EQ(got_n, want_n) << flags;
      ASSERT_EQ(hex(std::string(got.begin(), got.end())),
                hex(std::string(want.begin(), want.end())))
          << "flags 0x" << std::hex << flags;
    }
  }
}

TEST_P(TransformReference, OnePairAtEveryPlaceInASCII) {
  // A pair that some flag changes, its trail byte in the next block or not,
  // and then nothing but ASCII for a block or more.
  const Bytes pairs[] = {{0x82, 0xA0}, {0x82, 0xF1}, {0x83, 0x80}, {0x82, 0x60}, {0x82, 0x81}};
  for (const std::size_t n : {40u, 100u, 150u}) {
    for (std::size_t at = 0; at + 1 < n; ++at) {
      for (const Bytes& p : pairs) {
        Bytes text(n, 'x');
        text[at] = p[0];
        text[at + 1] = p[1];
        for (unsigned flags = 0; flags < 64; ++flags) {
          Bytes want = text;
          const std::size_t want_n = model(want, flags);
          Bytes got = text;
          ASSERT_EQ(
              kwz::transform_piece(got.data(), got.size(), static_cast<kwz::TransformFlags>(flags)),
              want_n);
          ASSERT_EQ(hex(std::string(got.begin(), got.end())),
                    hex(std::string(want.begin(), want.end())))
              << "flags 0x" << std::hex << flags << " at " << std::dec << at;
        }
      }
    }
  }
}

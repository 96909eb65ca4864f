// The converter and the transforms under random bytes and random flag words.
//
// Input: the WidthFlags word (2 bytes), the TransformFlags bits (1), the
// letters of a round trip (1), four piece lengths (4), then the line.
//
// Properties:
// - convert_piece over a whole line consumes it all and writes at most 2n
//   bytes; convert_width writes the same bytes and reports the same fault, in
//   an output buffer of exactly 2n + 1 bytes (AddressSanitizer watches the
//   edge);
// - the same input gives the same output;
// - the line cut into pieces at arbitrary points, the unconsumed bytes handed
//   back each time, converts to exactly the bytes of the whole line, with the
//   same fault and the same final context; transformed piece by piece it
//   gives the whole line transformed;
// - the output is well-formed: converting it again with no option copies it
//   unchanged and finds no fault; the same holds after the transforms, which
//   never change where a character begins or how wide it is;
// - transforms compose: applying the flags twice is applying them once with
//   each pair of opposite bits (which swap) left out; transform_line and
//   transform_piece agree;
// - round trips with matching letters, both ways, on generated text whose
//   characters all have both forms (see half_width_text, full_width_text).
#include <algorithm>

#include "fuzz_support.h"
#include "kwz/convert.h"

using namespace kwz;
using namespace kwz_fuzz;

namespace {

using Bytes = std::vector<unsigned char>;

std::size_t room(std::size_t n) { return n > 0 ? 2 * n : 1; }

// The bytes of `b`, never a null pointer.
const unsigned char* bytes_of(const Bytes& b) {
  static const unsigned char none = 0;
  return b.empty() ? &none : b.data();
}

struct Converted {
  Bytes text;
  bool malformed;
  std::uint8_t prev_class;
};

Converted convert_whole(const Bytes& line, WidthFlags flags) {
  // Exactly the room the contract asks for (never a null pointer).
  Bytes out(room(line.size()));
  std::uint8_t prev = CLS_SINGLE;
  const PieceResult r = convert_piece(out.data(), bytes_of(line), line.size(), flags, &prev, true);
  FUZZ_CHECK(r.consumed == line.size());
  FUZZ_CHECK(r.written <= 2 * line.size());
  out.resize(r.written);
  return {out, r.malformed, prev};
}

// The line in pieces whose lengths cycle through `cuts`, as a reader that
// hands back what a piece leaves unconsumed.  `transformed` gets each piece's
// output transformed on its own.
Converted convert_in_pieces(const Bytes& line, WidthFlags flags, const std::size_t cuts[4],
                            TransformFlags tf, Bytes* transformed) {
  Converted c{{}, false, CLS_SINGLE};
  std::size_t pos = 0;
  bool held = false;
  for (std::size_t i = 0;; ++i) {
    const std::size_t rest = line.size() - pos;
    std::size_t len = cuts[i % 4] < rest ? cuts[i % 4] : rest;
    // A one-byte piece may be held back whole; the next one must be longer.
    if (held && len < 2) len = rest < 2 ? rest : 2;
    const bool last = len == rest;
    Bytes out(room(len));
    const PieceResult r =
        convert_piece(out.data(), bytes_of(line) + pos, len, flags, &c.prev_class, last);
    FUZZ_CHECK(r.consumed <= len);
    FUZZ_CHECK(r.written <= 2 * len);
    // Only the last byte of a piece may be left for the next one.
    FUZZ_CHECK(last ? r.consumed == len : r.consumed + 1 >= len);
    held = r.consumed == 0;
    c.malformed |= r.malformed;
    c.text.insert(c.text.end(), out.begin(), out.begin() + static_cast<long>(r.written));
    const std::size_t n = transform_piece(out.data(), r.written, tf);
    FUZZ_CHECK(n == r.written);  // a piece's output never ends in a lone lead byte
    transformed->insert(transformed->end(), out.begin(), out.begin() + static_cast<long>(n));
    pos += r.consumed;
    if (last) return c;
  }
}

// Characters from the start: each lead byte with the byte after it.
bool well_formed(const Bytes& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!is_lead(s[i])) continue;
    if (i + 1 == s.size() || !is_trail(s[i + 1])) return false;
    ++i;
  }
  return true;
}

// Same characters at the same places, each as wide as before.
bool same_shape(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (is_lead(a[i]) != is_lead(b[i])) return false;
    if (is_lead(a[i])) ++i;
  }
  return true;
}

void check_copied_unchanged(const Bytes& text) {
  for (WidthFlags none : {WidthFlags{0}, WidthFlags{BACKSLASH_FULL}}) {
    const Converted again = convert_whole(text, none);
    FUZZ_CHECK(!again.malformed);
    FUZZ_CHECK(again.text == text);
  }
}

Bytes transformed(Bytes s, TransformFlags tf) {
  const std::size_t n = transform_piece(s.data(), s.size(), tf);
  FUZZ_CHECK(n <= s.size());
  s.resize(n);
  return s;
}

// Each pair of opposite transform bits swaps, so twice is none of it.
TransformFlags without_swapping_pairs(TransformFlags tf) {
  for (TransformFlags pair :
       {UPPER_HALF | LOWER_HALF, UPPER_FULL | LOWER_FULL, HIRA_TO_KATA | KATA_TO_HIRA})
    if ((tf & pair) == pair) tf = static_cast<TransformFlags>(tf & ~pair);
  return tf;
}

void check_transforms(const Bytes& text, TransformFlags tf) {
  const Bytes once = transformed(text, tf);
  FUZZ_CHECK(same_shape(text, once));
  FUZZ_CHECK(well_formed(once));
  FUZZ_CHECK(transformed(text, tf) == once);
  FUZZ_CHECK(transformed(once, tf) == transformed(text, without_swapping_pairs(tf)));
  // One bit and then its opposite is the opposite alone.
  for (TransformFlags pair :
       {UPPER_HALF | LOWER_HALF, UPPER_FULL | LOWER_FULL, HIRA_TO_KATA | KATA_TO_HIRA}) {
    const TransformFlags a = pair & tf, b = pair & ~tf & 0x3F;
    if (a && b) FUZZ_CHECK(transformed(transformed(text, a), b) == transformed(text, b));
  }
  // The NUL-terminated form, on text without NUL.
  if (std::find(text.begin(), text.end(), 0) == text.end()) {
    Bytes z = text;
    z.push_back(0);
    FUZZ_CHECK(transform_line(z.data(), tf) == z.data());
    FUZZ_CHECK(Bytes(z.begin(), z.end() - 1) == once);
  }
}

// The NUL-terminated convert_width must agree with convert_piece on a whole
// line, in a buffer of exactly 2n + 1 bytes.
void check_convert_width(const Bytes& data, WidthFlags flags) {
  Bytes line(data.begin(), std::find(data.begin(), data.end(), 0));
  const Converted whole = convert_whole(line, flags);
  line.push_back(0);
  Bytes out(2 * (line.size() - 1) + 1);
  const unsigned char* r = convert_width(out.data(), line.data(), flags);
  FUZZ_CHECK(r == (whole.malformed ? nullptr : out.data()));
  const std::size_t len = std::strlen(reinterpret_cast<const char*>(out.data()));
  FUZZ_CHECK(Bytes(out.begin(), out.begin() + static_cast<long>(len)) == whole.text);
}

// ---- Round trips ---------------------------------------------------------
//
// The letters p d a n k h of a round trip set the same bit in both
// directions: HALF_x in the low byte, FULL_x = HALF_x << 8 in the high byte.
// s is left out on purpose: -es makes one ideographic space of a space, -js
// two spaces of it, so they are not inverses.  -y or -y- is the same both ways;
// -eo, which has no counterpart, may be added to the direction to full width.

// Half width to full and back: any text without lead bytes qualifies.  Every
// single byte either converts under its letter to a full-width form that the
// same letter brings back, or is copied both ways (control bytes, 0x7F, 0x80,
// 0xA0, 0xFD-0xFF, and everything whose letter is not given).  The context
// rules agree: a half-width letter that converts becomes a katakana (or
// hiragana under -eh alone) of the letter that converts it back, and every
// byte that sets or keeps the context on the way there sets or keeps it on
// the way back.  Marks that a letter absorbs come back as the same two bytes.
// 0x00 is left out since convert_width ends the line there.
Bytes half_width_text(const std::string& raw) {
  Bytes s;
  // 0x00 and the lead bytes move to 0x40, 0xC1-0xDF and 0xA0-0xBC.
  for (unsigned char c : raw) s.push_back(c == 0 || is_lead(c) ? c ^ 0x40 : c);
  return s;
}

// Full width to half and back: text made only of full-width characters that
// have a half-width form (the 32 symbols of the ASCII set, ￥ under -y or ＼
// under -y-, digits, letters, 、。「」・゛゜ー and the kana that KanaToHalf
// maps), plus tab and newline.  Left out, because the way back would differ:
// - the ideographic space (see above);
// - hiragana when both k and h are given: they come back as katakana;
// - under -eo, the semi-voiced kana and ヴ: their letter and mark stay apart;
// - ゛ directly after a kana whose half-width form is a bare letter that takes
//   it (か, は ...), and ゜ directly after は ひ ふ へ ほ, unless -eo keeps it
//   apart: the letter and the mark would come back joined into one kana.
//   ゛ after う joins only into ヴ: under k without -eo.
// Characters whose letter is not given stay as they are both ways.
constexpr std::uint16_t FULL_SYMBOLS_WITH_HALF_FORMS[] = {
    0x8149, 0x8168, 0x8194, 0x8190, 0x8193, 0x8195, 0x8166, 0x8169, 0x816A, 0x8196, 0x817B,
    0x8143, 0x817C, 0x8144, 0x815E, 0x8146, 0x8147, 0x8183, 0x8181, 0x8184, 0x8148, 0x8197,
    0x816D, 0x816E, 0x814F, 0x8151, 0x8165, 0x816F, 0x8162, 0x8170, 0x8150};
constexpr std::uint16_t KANA_SYMBOLS[] = {0x8141, 0x8142, 0x8175, 0x8176,
                                          0x8145, 0x814A, 0x814B, 0x815B};
constexpr std::uint16_t VOICED_MARK = 0x814A, SEMI_VOICED_MARK = 0x814B;

// Kana indexes (the common order of both blocks).
bool no_half_form(int k) { return k == 0x4D || k == 0x4F || k == 0x50; }  // ゎ ゐ ゑ
bool semi_voiced(int k) { return k >= 0x30 && k <= 0x3C && (k - 0x30) % 3 == 0; }
bool bare_takes_semi_voiced(int k) { return k >= 0x2E && k <= 0x3A && (k - 0x2E) % 3 == 0; }
bool bare_takes_voiced(int k) {
  return (k >= 0x0A && k <= 0x20 && k % 2 == 0) || k == 0x23 || k == 0x25 || k == 0x27 ||
         bare_takes_semi_voiced(k);
}
constexpr int KANA_U = 0x05;

struct FullChar {
  std::uint16_t code;
  int kana;  // kana index, or -1
};

Bytes full_width_text(const std::string& raw, unsigned letters, bool separate, bool backslash) {
  std::vector<FullChar> pool;
  for (std::uint16_t c : FULL_SYMBOLS_WITH_HALF_FORMS) pool.push_back({c, -1});
  pool.push_back({static_cast<std::uint16_t>(backslash ? 0x815F : 0x818F), -1});
  for (std::uint16_t c : KANA_SYMBOLS) pool.push_back({c, -1});
  for (std::uint16_t c = 0x824F; c <= 0x8258; ++c) pool.push_back({c, -1});
  for (std::uint16_t c = 0x8260; c <= 0x8279; ++c) pool.push_back({c, -1});
  for (std::uint16_t c = 0x8281; c <= 0x829A; ++c) pool.push_back({c, -1});
  const bool hiragana =
      (letters & (HALF_KATAKANA | HALF_HIRAGANA)) != (HALF_KATAKANA | HALF_HIRAGANA);
  for (int k = 0; k <= 0x53; ++k) {
    if (no_half_form(k) || (separate && (semi_voiced(k) || k == 0x53))) continue;
    if (hiragana && k < 0x53) pool.push_back({static_cast<std::uint16_t>(0x829F + k), k});
    pool.push_back({static_cast<std::uint16_t>(0x8340 + k + (k > 0x3E)), k});
  }
  pool.push_back({0x09, -1});
  pool.push_back({0x0A, -1});

  Bytes s;
  int last_kana = -1;
  for (unsigned char b : raw) {
    const FullChar& c = pool[b % pool.size()];
    if (c.code == VOICED_MARK && last_kana >= 0 &&
        (bare_takes_voiced(last_kana) ||
         (last_kana == KANA_U && (letters & HALF_KATAKANA) && !separate)))
      continue;
    if (c.code == SEMI_VOICED_MARK && last_kana >= 0 && bare_takes_semi_voiced(last_kana) &&
        !separate)
      continue;
    if (c.code > 0xFF) s.push_back(static_cast<unsigned char>(c.code >> 8));
    s.push_back(static_cast<unsigned char>(c.code));
    last_kana = c.kana;
  }
  return s;
}

void check_round_trips(const std::string& raw, std::uint8_t letter_byte) {
  const unsigned letters = letter_byte & 0x3F;
  const bool separate = letter_byte & 0x40;
  const bool backslash = letter_byte & 0x80;
  const WidthFlags y = backslash ? BACKSLASH_FULL : 0;
  const auto to_half = static_cast<WidthFlags>(letters | y);
  const auto to_full = static_cast<WidthFlags>(letters << 8 | y | (separate ? MARKS_SEPARATE : 0));

  const Bytes half = half_width_text(raw);
  const Converted full = convert_whole(half, to_full);
  FUZZ_CHECK(!full.malformed);
  const Converted back = convert_whole(full.text, to_half);
  FUZZ_CHECK(!back.malformed);
  FUZZ_CHECK(back.text == half);

  const Bytes wide = full_width_text(raw, letters, separate, backslash);
  const Converted narrow = convert_whole(wide, to_half);
  FUZZ_CHECK(!narrow.malformed);
  const Converted again = convert_whole(narrow.text, to_full);
  FUZZ_CHECK(!again.malformed);
  FUZZ_CHECK(again.text == wide);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  const WidthFlags flags = in.u16();
  const auto tf = static_cast<TransformFlags>(in.u8() & 0x3F);
  const std::uint8_t letters = in.u8();
  std::size_t cuts[4];
  for (std::size_t& c : cuts) c = 1 + in.u8();
  const std::string raw = in.rest();
  const Bytes line(raw.begin(), raw.end());

  const Converted whole = convert_whole(line, flags);
  const Converted twice = convert_whole(line, flags);
  FUZZ_CHECK(twice.text == whole.text && twice.malformed == whole.malformed &&
             twice.prev_class == whole.prev_class);

  Bytes pieces_transformed;
  const Converted pieces = convert_in_pieces(line, flags, cuts, tf, &pieces_transformed);
  FUZZ_CHECK(pieces.text == whole.text);
  FUZZ_CHECK(pieces.malformed == whole.malformed);
  FUZZ_CHECK(pieces.prev_class == whole.prev_class);
  FUZZ_CHECK(pieces_transformed == transformed(whole.text, tf));

  // The transforms also take bytes that no conversion wrote.
  Bytes scratch = line;
  FUZZ_CHECK(transform_piece(scratch.data(), scratch.size(), tf) + 1 >= line.size());

  FUZZ_CHECK(well_formed(whole.text));
  check_copied_unchanged(whole.text);
  check_transforms(whole.text, tf);
  check_copied_unchanged(transformed(whole.text, tf));
  check_convert_width(line, flags);
  check_round_trips(raw, letters);
  return 0;
}

// kwz converter: Shift JIS width conversion and case / kana-kind transforms.
//
// Everything works on bytes; nothing is decoded.  The converter keeps no state
// between calls except what the caller hands back in (`prev_class`), so it may
// be called from anywhere.
#ifndef KWZ_CONVERT_H
#define KWZ_CONVERT_H

#include <cstddef>
#include <cstdint>

namespace kwz {

// Width options.  Low byte: full width to half width; high byte: half width
// to full width.
using WidthFlags = std::uint16_t;

enum : WidthFlags {
  HALF_SYMBOLS = 0x0001,       // -jp  symbols, the full-width space included
  HALF_DIGITS = 0x0002,        // -jd
  HALF_ALPHA = 0x0004,         // -ja
  HALF_KANA_SYMBOLS = 0x0008,  // -jn
  HALF_KATAKANA = 0x0010,      // -jk
  HALF_HIRAGANA = 0x0020,      // -jh  hiragana to half-width katakana
  HALF_SPACE = 0x0040,         // -js  full-width space to two spaces
  BACKSLASH_FULL = 0x0080,     // -y-  0x5C pairs with 0x815F instead of 0x818F
  FULL_SYMBOLS = 0x0100,       // -ep  ASCII symbols, the space excluded
  FULL_DIGITS = 0x0200,        // -ed
  FULL_ALPHA = 0x0400,         // -ea
  FULL_KANA_SYMBOLS = 0x0800,  // -en
  FULL_KATAKANA = 0x1000,      // -ek
  FULL_HIRAGANA = 0x2000,      // -eh
  FULL_SPACE = 0x4000,         // -es
  MARKS_SEPARATE = 0x8000,     // -eo
};

// What the bare -e and -j set.
constexpr WidthFlags FULL_DEFAULT = 0x1F00;
constexpr WidthFlags HALF_DEFAULT = 0x0017;

// Case and kana-kind options, applied after the width conversion.
using TransformFlags = std::uint16_t;

enum : TransformFlags {
  UPPER_HALF = 0x01,    // -u
  LOWER_HALF = 0x02,    // -l
  UPPER_FULL = 0x04,    // -ju
  LOWER_FULL = 0x08,    // -jl
  HIRA_TO_KATA = 0x10,  // -jt
  KATA_TO_HIRA = 0x20,  // -jr
};

// Class of the previous character of a line: the converter's only context.
enum : std::uint8_t {
  CLS_SINGLE = 0,
  CLS_HALF_KANA = 1,
  CLS_DOUBLE = 2,
  CLS_HIRAGANA = 3,
  CLS_KATAKANA = 4,
};

// Shift JIS byte classes: the first byte of a double-byte character, and the
// bytes that may follow it.
constexpr bool is_lead_byte(int b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
constexpr bool is_trail_byte(int b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

// Converts the NUL-terminated line `in` into `out`, which must hold at least
// 2 * strlen(in) + 1 bytes, and terminates it.  Returns `out`, or a null
// pointer when the line held a malformed double-byte sequence (the converted
// line is in `out` either way).  A malformed sequence is a lead byte followed
// by a byte that is no valid trail byte: the lead byte is dropped and the
// byte after it read again as a character of its own.  A lead byte just
// before the terminator is dropped and is not malformed.
unsigned char* convert_width(unsigned char* out, const unsigned char* in, WidthFlags flags);

// Result of convert_piece.
struct PieceResult {
  std::size_t consumed;  // input bytes converted
  std::size_t written;   // output bytes written
  bool malformed;        // a malformed double-byte sequence was met
};

// Converts the `n` bytes at `in`, a piece of one line, into `out` (at least
// 2 * n bytes, distinct from `in`; nothing is terminated, and bytes of `out`
// past those written may have been overwritten).  A 0x00 byte is a control character
// like any other.  `*prev_class` carries the context: set it to CLS_SINGLE at
// the start of every line and hand it back unchanged for the next piece of
// the same line.
//
// `line_ends` says that the line ends with this piece.  When it is false, a
// trailing byte whose meaning depends on the byte after it (a lead byte, or a
// half-width letter that a mark could join) is left unconverted and not
// counted in `consumed`: the caller hands it in again at the start of the next
// piece, so a line cut into pieces converts exactly as the whole line would.
// When it is true, a final lead byte is dropped, as at the end of a string.
PieceResult convert_piece(unsigned char* out, const unsigned char* in, std::size_t n,
                          WidthFlags flags, std::uint8_t* prev_class, bool line_ends);

// Applies the case and kana-kind transforms to the NUL-terminated line in
// place and returns it.  Widths never change; a lead byte directly before the
// terminator is replaced by the terminator.
unsigned char* transform_line(unsigned char* line, TransformFlags flags);

// Length-aware form of transform_line for the `n` bytes at `line`: 0x00 is a
// character like any other.  Returns the new length (n, or n - 1 when the
// last byte is a lead byte with no trail byte).
std::size_t transform_piece(unsigned char* line, std::size_t n, TransformFlags flags);

// The instruction-set levels of the converter's kernels.  Each gives the
// same bytes; the converter uses the best that the processor has among those
// built, unless a level is forced.
enum SimdLevel : std::uint8_t {
  SIMD_PLAIN,  // no vector instructions: built everywhere
  SIMD_SSE2,   // x86-64
  SIMD_AVX2,   // x86-64 processors that have AVX2
  SIMD_NEON,   // AArch64
};

// The level in use.
SimdLevel simd_level();

// The level chosen when none is forced: the best that this build and this
// processor have.
SimdLevel best_simd_level();

// Whether this build has the kernel of `level` and the processor runs it.
bool simd_level_supported(SimdLevel level);

// Makes every later call use the kernel of `level`, for tests and
// measurements.  Returns false, changing nothing, when simd_level_supported
// says no.  Not to be called while another thread converts.
bool force_simd_level(SimdLevel level);

// "plain", "sse2", "avx2", "neon".
const char* simd_level_name(SimdLevel level);

}  // namespace kwz

#endif

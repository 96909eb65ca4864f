// Conversion to full width 32 bytes at a time, for flag words under
// which no double-byte character converts and the class before a half-width
// byte plays no part: the -e family.  Where the processor lacks the vector
// instructions they need (AVX2), the plan says so and the byte walk serves.
#ifndef KWZ_WIDE_CHUNKS_H
#define KWZ_WIDE_CHUNKS_H

#include <cstddef>
#include <cstdint>

#include "kwz/convert.h"

namespace kwz {

// What a chunk needs of the flags.
struct WidePlan {
  std::uint16_t flags;  // the width flags
  bool on;              // the flags allow the chunks and the processor has AVX2
};

// The plan for `flags`, given that no set flag converts a double-byte
// character.
WidePlan make_wide_plan(WidthFlags flags);

// Where the chunks stopped.
struct WideStop {
  const unsigned char* in;
  unsigned char* out;
  std::uint8_t prev_class;
};

// Converts from `in`, which starts a character, into `out`, 32 bytes at a
// time while more than 32 are left, and returns where it stopped and
// the class there, as the walk would leave them.  Stops early at a lead byte
// whose trail byte is not valid; the walk takes it from there.  (Taking and
// returning values, not pointers to the caller's, lets the caller keep its
// own in registers.)
WideStop convert_wide_chunks(const unsigned char* in, unsigned char* out, const unsigned char* end,
                             const WidePlan& plan, std::uint8_t prev_class);

}  // namespace kwz

#endif

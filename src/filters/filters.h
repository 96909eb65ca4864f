// The line filters: each reads one input to its end.
#ifndef KWZ_FILTERS_H
#define KWZ_FILTERS_H

#include "kwz/convert.h"
#include "textstream.h"

namespace kwz {

// Converts `in` line by line into `out`.  Lines with a malformed double-byte
// sequence are reported on standard output and still written.  Ends the
// process with status 1 on an output or input error.
void filter_stream(TextStream* in, TextStream* out, WidthFlags width, TransformFlags transform,
                   const char* name);

// -cy: reports double-byte characters whose second byte is 0x5C, malformed
// characters and lines without a newline.  Ends the process with status 1 on
// an input error.
void report_backslash_lines(TextStream* in, const char* name);

// -ck: writes out every line that holds a double-byte character.
void report_double_byte_lines(TextStream* in, const char* name);

}  // namespace kwz

#endif

// Placeholder until the inspection reports land: inspect nothing.
#include "filters.h"

namespace kwz {

void report_backslash_lines(TextStream* in, const char*) {
  const unsigned char* p;
  while (std::size_t n = text_peek_line(in, &p, 5119)) text_consume(in, n);
}

void report_double_byte_lines(TextStream* in, const char* name) { report_backslash_lines(in, name); }

}  // namespace kwz

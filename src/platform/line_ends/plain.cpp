// The line ends with plain code, eight bytes at a time.
#include "line_ends.h"

namespace kwz {
namespace plain {

namespace {

std::size_t drop_cr(unsigned char* dst, const unsigned char* src, std::size_t n) {
  return drop_cr_words(dst, src, n, 0) - dst;
}

std::size_t expand_lf(unsigned char* dst, const unsigned char* src, std::size_t n) {
  return expand_lf_words(dst, src, n, 0) - dst;
}

bool crlf_form(const unsigned char* p, std::size_t n) {
  return crlf_ends(p, n) && (n == 0 || crlf_pairs_from(p, n, 1));
}

}  // namespace

const LineEnds line_ends = {drop_cr, expand_lf, crlf_form, eof_then_crlf<crlf_form>};

}  // namespace plain
}  // namespace kwz

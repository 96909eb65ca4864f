// Converts one line of Shift JIS text to full width with the kwz library, as
// `kwz -e` does, and writes the converted bytes and a newline to standard
// output.  The line is the first argument, or ｶﾞｲﾄﾞ 1! when there is none.
#include <kwz/convert.h>

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  // ｶﾞｲﾄﾞ 1!: half-width katakana with voiced marks, a space, a digit, a symbol.
  const char* line = argc > 1 ? argv[1] : "\xB6\xDE\xB2\xC4\xDE 1!";
  const std::size_t n = std::strlen(line);

  // Each input byte yields at most two output bytes, plus the terminator.
  std::vector<unsigned char> out(2 * n + 1);
  const unsigned char* converted = kwz::convert_width(
      out.data(), reinterpret_cast<const unsigned char*>(line), kwz::FULL_DEFAULT);

  // The converted line is complete even when the input was malformed.
  std::fwrite(out.data(), 1, std::strlen(reinterpret_cast<const char*>(out.data())), stdout);
  std::fputc('\n', stdout);
  if (converted == nullptr) std::fputs("kwz_consumer: malformed Shift JIS in the line\n", stderr);
  return std::fflush(stdout) == 0 && converted != nullptr ? 0 : 1;
}

/*
 * Turns the command line into an Options value in one pass from left to right. Width and transform
 * letters are looked up in switch tables and OR-ed into two flag words, so repeated options add
 * up: -eP -eD sets the same bits as -ePD. The pass only reports how it ended, and parse_options
 * acts on that. Operands are noted but not collected, so run walks argv again for them.
 */
#include "options.h"

#include "say.h"
#include "textstream.h"

namespace kwz {

namespace {

// Option letters are case-insensitive, but only a-z fold.
unsigned char fold(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 0x20 : c; }

// The letters of an -e run, and what each sets.
WidthFlags full_bit(unsigned char letter) {
  // Zero tells scan_options that the letter is unknown, so a letter added here needs a nonzero
  // flag.
  switch (letter) {
    case 'P':
      return FULL_SYMBOLS;
    case 'D':
      return FULL_DIGITS;
    case 'A':
      return FULL_ALPHA;
    case 'N':
      return FULL_KANA_SYMBOLS;
    case 'K':
      return FULL_KATAKANA;
    case 'H':
      return FULL_HIRAGANA;
    case 'S':
      return FULL_SPACE;
    case 'O':
      return MARKS_SEPARATE;
    default:
      return 0;
  }
}

// The letters of a -j run: width bits, or transform bits.
WidthFlags half_bit(unsigned char letter) {
  switch (letter) {
    case 'P':
      return HALF_SYMBOLS;
    case 'D':
      return HALF_DIGITS;
    case 'A':
      return HALF_ALPHA;
    case 'N':
      return HALF_KANA_SYMBOLS;
    case 'K':
      return HALF_KATAKANA;
    case 'H':
      return HALF_HIRAGANA;
    case 'S':
      return HALF_SPACE;
    default:
      return 0;
  }
}

// Consulted for the same -j letters as half_bit. The two sets are disjoint, so one letter sets one
// kind of flag.
TransformFlags transform_bit(unsigned char letter) {
  switch (letter) {
    case 'U':
      return UPPER_FULL;
    case 'L':
      return LOWER_FULL;
    case 'T':
      return HIRA_TO_KATA;
    case 'R':
      return KATA_TO_HIRA;
    default:
      return 0;
  }
}

}  // namespace

// Status 0 only once the screen is written: one that is lost (a full device)
// is an output error, as any other lost message.
void show_usage() {
  say(MSG_USAGE);
  if (!text_flush(text_stdout())) fail_and_exit(MSG_OUTPUT_ERROR, 1);
  exit_process(0);
}

void option_error() { fail_and_exit(MSG_OPTION_ERROR, 1); }

OptionPass scan_options(int argc, char** argv, Options* out) {
  Options& o = *out;
  for (int i = 1; i < argc; ++i) {
    const unsigned char* arg = reinterpret_cast<const unsigned char*>(argv[i]);
    if (arg[0] != '-') {
      o.operands = true;
      continue;
    }
    // For a lone "-" this points just past the terminator, so case 0 has to return without reading
    // it.
    const unsigned char* rest = arg + 2;
    switch (fold(arg[1])) {
      case 0:
      case '?':
      case 'H':
        return PASS_USAGE;
      case 'E':
        if (*rest == 0) o.width |= FULL_DEFAULT;
        for (; *rest; ++rest) {
          const WidthFlags bit = full_bit(fold(*rest));
          if (bit == 0) return PASS_ERROR;
          o.width |= bit;
        }
        break;
      case 'J':
        if (*rest == 0) o.width |= HALF_DEFAULT;
        for (; *rest; ++rest) {
          const unsigned char letter = fold(*rest);
          const WidthFlags wbit = half_bit(letter);
          const TransformFlags tbit = transform_bit(letter);
          if (wbit == 0 && tbit == 0) return PASS_ERROR;
          o.width |= wbit;
          o.transform |= tbit;
        }
        break;
      case 'U':
        o.transform |= UPPER_HALF;
        break;
      case 'L':
        o.transform |= LOWER_HALF;
        break;
      case 'Y':
        // Cleared first and set again for -y-, so -y- followed by -y leaves the bit clear.
        o.width &= static_cast<WidthFlags>(~BACKSLASH_FULL);
        if (*rest == '-') o.width |= BACKSLASH_FULL;
        break;
      case 'C':
        // Only the first letter counts: -cyk sets cy alone, and an unknown letter is passed over
        // without an error.
        if (*rest == 'Y' || *rest == 'y') o.cy = true;
        if (*rest == 'K' || *rest == 'k') o.ck = true;
        break;
      case 'O':
        // Points into argv, with no copy made. Both -o and -o= leave an empty string, which run
        // tells apart from null.
        o.out_spec = reinterpret_cast<const char*>(rest + (*rest == '='));
        break;
      default:
        return PASS_ERROR;
    }
  }
  return PASS_DONE;
}

Options parse_options(int argc, char** argv) {
  Options o;
  switch (scan_options(argc, argv, &o)) {
    case PASS_USAGE:
      // No break is needed here or below, since neither call returns.
      show_usage();
    case PASS_ERROR:
      option_error();
    case PASS_DONE:
      break;
  }
  return o;
}

}  // namespace kwz

// The option pass and the settings it leaves.
#ifndef KWZ_OPTIONS_H
#define KWZ_OPTIONS_H

#include "kwz/convert.h"

namespace kwz {

struct Options {
  WidthFlags width = 0;
  TransformFlags transform = 0;
  bool cy = false;                 // -cy: report second bytes 0x5C
  bool ck = false;                 // -ck: report lines with double-byte characters
  const char* out_spec = nullptr;  // text after the last -o, one '=' skipped
  bool operands = false;           // some argument does not begin with '-'
};

// How the option pass ended.
enum OptionPass { PASS_DONE, PASS_USAGE, PASS_ERROR };

// Examines every argument after the program's path, left to right, into `o`,
// and stops at the first -h, -?, "-" (PASS_USAGE) or bad option (PASS_ERROR).
OptionPass scan_options(int argc, char** argv, Options* o);

// scan_options, ending the process with the usage (status 0) or the option
// error (status 1) where the pass stops; nothing has been opened by then.
Options parse_options(int argc, char** argv);

[[noreturn]] void show_usage();
[[noreturn]] void option_error();

}  // namespace kwz

#endif

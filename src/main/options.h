// The option pass and the settings it leaves.
#ifndef KWZ_OPTIONS_H
#define KWZ_OPTIONS_H

#include "kwz/convert.h"

namespace kwz {

struct Options {
  WidthFlags width = 0;
  TransformFlags transform = 0;
  bool cy = false;                  // -cy: report second bytes 0x5C
  bool ck = false;                  // -ck: report lines with double-byte characters
  const char* out_spec = nullptr;   // text after the last -o, one '=' skipped
  bool operands = false;            // some argument does not begin with '-'
};

// Examines every argument after the program's path, left to right.  Ends the
// process at the first -h, -?, "-" (usage, status 0) or bad option (status 1);
// nothing has been opened by then.
Options parse_options(int argc, char** argv);

[[noreturn]] void show_usage();
[[noreturn]] void option_error();

}  // namespace kwz

#endif

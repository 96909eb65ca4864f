// The run: choosing the output and filtering each input.
#ifndef KWZ_RUN_H
#define KWZ_RUN_H

#include "options.h"
#include "platform.h"
#include "textstream.h"

namespace kwz {

enum OutputMode { OUT_IN_PLACE = 0, OUT_FILE = 1, OUT_STDOUT = 2 };

// Opens `path` with `mode` ('r' or 'w') as a text stream.  On failure writes
// "\n %s を open できません\n" and ends the process with the system's error
// number as status.
TextStream* open_or_exit(const char* path, char mode);

// The message of open_or_exit for `path`, then the end with status `err`.
[[noreturn]] void exit_cannot_open(const char* path, Status err);

// "\n %s" and the reason `why` for refusing `path`, then the end with status 1.
[[noreturn]] void exit_refusing(const char* path, const Message& why);

// Runs the chosen line filter over standard input or every operand; returns
// the exit status of a completed run (0).
int run(int argc, char** argv, const Options& options);

}  // namespace kwz

#endif

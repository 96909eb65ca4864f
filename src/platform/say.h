// Messages on standard output, and the fatal exits that follow them.
#ifndef KWZ_SAY_H
#define KWZ_SAY_H

#include "messages.h"

namespace kwz {

// Write to standard output (through its text stream, so in order with the
// converted text when that goes there too).
void say(const Message& m);
void say(const char* text);
void say_number(long n);

// "name number": the start of every per-line message.
void say_line(const char* name, long line);

// Writes `m` and ends the process with `status`.
[[noreturn]] void fail_and_exit(const Message& m, int status);

}  // namespace kwz

#endif

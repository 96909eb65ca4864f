// Rewriting an operand in place through a work file, keeping a backup.
#ifndef KWZ_IN_PLACE_H
#define KWZ_IN_PLACE_H

#include "textstream.h"

namespace kwz {

// Creates the operand's work file and returns it as the output stream.
TextStream* begin_in_place(const char* operand);

// Closes the work file and moves it into the operand's place, the operand
// becoming the backup.  Ends the process on failure.
void finish_in_place(const char* operand, TextStream* work);

}  // namespace kwz

#endif

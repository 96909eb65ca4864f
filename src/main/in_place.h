// Rewriting an operand in place through a work file, keeping a backup.
#ifndef KWZ_IN_PLACE_H
#define KWZ_IN_PLACE_H

#include "textstream.h"

namespace kwz {

// Creates the operand's work file (its extension replaced by "TMP") and
// returns it as the output stream.  Whatever stood at the work name is removed
// first, and the file is created new and private.  Refuses (status 1) an
// operand that is not a regular file, or that is its own work or backup file;
// ends the process with the system's error number when the work file cannot
// be made.
TextStream* begin_in_place(const char* operand);

// Closes the work file, deletes the old backup, and moves the operand to its
// backup name (extension "bak") and the work file, with the operand's
// permissions, to the operand's name.  Ends the process on failure.
void finish_in_place(const char* operand, TextStream* work);

// Renames `old_name` to `new_name`.  On failure writes
// "%s を %s に rename できません\n" and ends the process with the system's
// error number as status.
void rename_or_exit(const char* old_name, const char* new_name);

// The position in `path` at which its last component begins: after the last
// ':', '/' or '\' that starts a character, or `path` itself.
const char* last_component(const char* path);

// Gives the last component of `path` the extension `ext` in place, replacing
// what follows its last '.' or appending '.' and `ext`, and returns `path`.
// The buffer must hold strlen(path) + 1 + strlen(ext) + 1 bytes.
char* replace_extension(char* path, const char* ext);

}  // namespace kwz

#endif

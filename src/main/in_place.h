// Rewriting an operand in place through a work file, keeping a backup.
#ifndef KWZ_IN_PLACE_H
#define KWZ_IN_PLACE_H

#include <cstddef>

#include "platform.h"
#include "textstream.h"

namespace kwz {

// A path of fewer than PATH_BYTES bytes with its extension replaced: at most
// "." and three letters more.
constexpr std::size_t NAME_SIZE = PATH_BYTES + 4;

// One rewrite, from begin_in_place to finish_in_place.  Every step after
// the operand's directory was opened names a last component in `dir`.
struct Rewrite {
  const char* operand;          // as given
  Dir dir;                      // the operand's directory, opened once
  const char* name;             // the operand's last component
  FileInfo read;                // the file read
  TextStream* in;               // the operand, open for reading
  TextStream* work;             // the work file, the filter's output
  char work_name[NAME_SIZE];    // the operand, extension "TMP"
  char backup_name[NAME_SIZE];  // the operand, extension "bak"
};

// Before any operand is opened: refuses the run (status 1), naming the first
// operand that clashes with one before it: the same file, the same backup
// entry, or one's work or backup name the other operand.  Entries are
// compared by directory and name, ASCII letters folded; a work or backup
// entry that exists is also the file that stands there, which an operand may
// reach through a link.
void refuse_clashes(int argc, char** argv);

// Opens the operand for reading and creates its work file (its extension
// replaced by "TMP"), new and private: `rw->in` and `rw->work` are the
// filter's streams.  Whatever stood at the work name is removed first, unless
// another run is using it.  Refuses (status 1) an operand that is not a
// regular file, that is its own work or backup file, or whose work file
// another run holds; ends the process with the system's error number when
// the operand cannot be opened or the work file made.
void begin_in_place(Rewrite* rw, const char* operand);

// Closes the input, makes the work file's text durable with the operand's
// owner, attributes and permissions, deletes the old backup, gives the
// operand its backup name (extension "bak") as a second name, or moves it
// there where that cannot be, and moves the work file to the operand's name.
// Refuses (status 1) when the operand's name no longer leads to the file
// read.  Ends the process on failure.
void finish_in_place(Rewrite* rw);

// Renames `old_name` to `new_name`, both paths in `dir`.  On failure writes
// "%s を %s に rename できません\n" and ends the process with the system's
// error number as status.
void rename_or_exit(const Dir& dir, const char* old_name, const char* new_name);

// The position in `path` at which its last component begins: after the last
// ':', '/' or '\' that starts a character, or `path` itself.
const char* last_component(const char* path);

// Gives the last component of `path` the extension `ext` in place, replacing
// what follows its last '.' or appending '.' and `ext`, and returns `path`.
// The buffer must hold strlen(path) + 1 + strlen(ext) + 1 bytes.
char* replace_extension(char* path, const char* ext);

}  // namespace kwz

#endif

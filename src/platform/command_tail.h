// The DOS start-up: the operands made from the command line, where no shell
// splits quoted words or expands wildcards.
//
// The line is Shift JIS: a lead byte takes the byte after it, so a byte with
// a meaning here has it only where a character starts.  Words are split at
// blanks and tabs; ", ' and ` group (the quotes are removed, a group joins
// the bytes around it, the other quotes are plain inside it, an unclosed one
// runs to the end); ^ makes the next character literal, inside groups too,
// and stays itself at the very end.  A word whose last component holds a
// *, ? or [ that no quote or ^ made literal is replaced by the names of the
// regular files that match it, with its directory part, in byte order, or
// stays itself when none matches.
//
// The bytes carry what the start-up learnt of them, so that a literal * and
// a wildcard * are the same byte; the directory listing is passed in.
#ifndef KWZ_COMMAND_TAIL_H
#define KWZ_COMMAND_TAIL_H

#include <cstddef>
#include <string>
#include <vector>

namespace kwz {

// One byte of the command line.
struct TailByte {
  unsigned char byte;
  unsigned char marks;  // TAIL_LITERAL, TAIL_UNMAPPED
};
constexpr unsigned char TAIL_LITERAL = 1;   // quoted or escaped: never a wildcard
constexpr unsigned char TAIL_UNMAPPED = 2;  // stands for a character with no Shift JIS form

// The length of the program's own name at the start of `line` (`n` bytes),
// as Windows reads it: up to the first blank or tab outside double quotes.
std::size_t program_name_length(const TailByte* line, std::size_t n);

// Takes the next word of the `n` bytes of `tail` from `*pos` on: copies its
// bytes into `word` (which needs room for n - *pos), without the quotes and
// escapes, marked literal where they were quoted or escaped, sets `*len` and
// moves `*pos` past it.  Returns false when only blanks are left.
bool next_word(const TailByte* tail, std::size_t n, std::size_t* pos, TailByte* word,
               std::size_t* len);

// Where the last component of `word` begins: after the last \, / or : that
// starts a character, else 0.
std::size_t pattern_start(const TailByte* word, std::size_t len);

// True when the start-up replaces `word` by the names that match it: its
// last component holds a *, ? or [ not marked literal, and no byte of the
// word stands for a character that has no Shift JIS form.
bool is_wildcard_word(const TailByte* word, std::size_t len);

// True when the name `name` (`len` bytes) matches the pattern `pat`: * any
// run of characters, ? one character, [...] one character of a set, with
// ranges (compared by character code) and ! first for negation, - first or
// last and an empty [] literal, an unclosed [ an ordinary byte.  ASCII
// letters match either case; nothing else is folded.  Bytes marked literal
// match only themselves.
bool wildcard_match(const TailByte* pat, std::size_t plen, const unsigned char* name,
                    std::size_t len);

// A directory entry as the listing gives it.
struct DirEntry {
  std::string name;  // Shift JIS
  unsigned attrs;    // ENTRY_*
};
constexpr unsigned ENTRY_DIRECTORY = 1;
constexpr unsigned ENTRY_HIDDEN = 2;
constexpr unsigned ENTRY_SYSTEM = 4;
constexpr unsigned ENTRY_UNMAPPED = 8;  // the name has no Shift JIS form

// Appends the entries of the directory `dir` (as typed, ending in its
// separator; empty for the current directory) to `out`; none when it cannot
// be read.
using ListDirectory = void (*)(const std::string& dir, std::vector<DirEntry>* out, void* ctx);

// The argument list that the start-up makes of the command line `line` (`n`
// bytes): the program's name, then the words, wildcard words expanded with
// the entries that `list` (called with `ctx`) gives.  Appends them to `args`.
void command_arguments(const TailByte* line, std::size_t n, ListDirectory list, void* ctx,
                       std::vector<std::string>* args);

}  // namespace kwz

#endif

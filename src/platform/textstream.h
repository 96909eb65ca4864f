// DOS text streams over the files of the platform interface.
//
// Reading drops every 0x0D and ends the input at the first 0x1A; writing turns
// every 0x0A into 0x0D 0x0A.  Streams are buffered in large blocks from a small
// program-wide pool, so nothing is allocated while the program runs.
#ifndef KWZ_TEXTSTREAM_H
#define KWZ_TEXTSTREAM_H

#include <cstddef>
#include <cstdint>

#include "messages.h"
#include "platform.h"

namespace kwz {

struct TextStream;

// Standard input and standard output as text streams.
TextStream* text_stdin();
TextStream* text_stdout();

// Opens `path` for reading ('r') or for writing ('w': created, or emptied if it
// exists).  Returns a null pointer on failure, with its status in `*status`.
TextStream* text_open(const char* path, char mode, Status* status);

// Wraps an open file, which the stream then owns ('r' or 'w'); a null pointer
// when every stream is in use (the file is then left open).
TextStream* text_fdopen(Handle h, char mode);

// The file that the stream reads or writes.
Handle text_handle(const TextStream* s);

// Flushes and closes the stream.  Returns false when buffered data could not
// be written or the system reported an error on closing.
bool text_close(TextStream* s);

// Reading: makes the next line available without consuming it and returns its
// length: the bytes up to and including the next 0x0A, but no more than `max`
// (which must be at most TEXT_LINE_MAX), fewer at the end of the input, and 0
// once the input is exhausted (or has failed).  The bytes stay valid until the
// next call on the stream.
constexpr std::size_t TEXT_LINE_MAX = 8192;
std::size_t text_peek_line(TextStream* s, const unsigned char** line, std::size_t max);

// Reading in bulk, for a reader that can take line ends in either form:
// makes buffered input available without consuming it and returns its
// length: at least TEXT_LINE_MAX bytes or at least one whole line, unless the
// input ends first; 0 once the input is exhausted (or has failed); at most
// TEXT_BLOCK_MAX.  When `*crlf` is false the bytes are translated as for
// text_peek_line.  When it is true they stand as read, because they were in
// CR LF form: each 0x0D of them comes just before a 0x0A, and the pair is one
// line end (the 0x0A that text_peek_line would deliver).  The bytes stay
// valid until the next call on the stream.
constexpr std::size_t TEXT_BLOCK_MAX = 128 * 1024 + TEXT_LINE_MAX;
std::size_t text_peek_crlf(TextStream* s, const unsigned char** data, bool* crlf);

// Consumes `n` bytes of what text_peek_line or text_peek_crlf made available.
void text_consume(TextStream* s, std::size_t n);

// The number of 0x0A among the bytes that text_peek_crlf made available, in
// `*n`, when the stream counted them as it read them (true); false when it
// did not.
bool text_counted_newlines(const TextStream* s, std::uint32_t* n);

// True once a read from the stream has failed.
bool text_input_error(const TextStream* s);

// Writing: buffers `n` bytes, 0x0A written as 0x0D 0x0A.  Returns false once
// any write to the stream has failed; the failure is kept.
bool text_write(TextStream* s, const void* data, std::size_t n);
inline bool text_write(TextStream* s, const Message& m) { return text_write(s, m.text, m.size); }

// Writing text whose line ends are 0x0D 0x0A already (from text_peek_crlf):
// buffers the `n` bytes as they stand.  Returns false as text_write does.
bool text_write_crlf(TextStream* s, const void* data, std::size_t n);

// Writing in place, text whose line ends are 0x0D 0x0A already: returns room
// for `n` bytes (at most TEXT_RESERVE_MAX) at the end of the stream's buffer,
// writing out what is buffered first if they would not fit.  The room stays
// valid until the next call on the stream; text_commit then buffers the first
// `n` bytes of it, as text_write_crlf would have, and returns false as
// text_write does.  Room left uncommitted is given back.
constexpr std::size_t TEXT_RESERVE_MAX = 128 * 1024;
unsigned char* text_reserve(TextStream* s, std::size_t n);
bool text_commit(TextStream* s, std::size_t n);

// Writes out what is buffered.  Returns false once any write has failed.
bool text_flush(TextStream* s);

// Flushes every open output stream (failures ignored) and ends the process
// with `status`.  The one way the program ends early.
[[noreturn]] void exit_process(int status);

}  // namespace kwz

#endif

// Every system call kwz makes, behind one small interface.
//
// One file implements it for each system: posix.cpp here (descriptors and
// the *at calls of a directory opened once), a Windows file beside it
// (handles and paths).  The rest of the program includes no system header.
//
// - Failures are values: each call returns a Status, which is the exit status
//   users see for that failure (the POSIX error number, on every system: a
//   missing file is 2 everywhere), or ST_OK.  Nothing here prints, and only
//   platform_exit ends the process (platform_start too, where the system
//   gives it no null device to stand in for a closed standard handle).
// - A file is a Handle (a descriptor, or a HANDLE); FileInfo tells its
//   identity, kind, owner and permissions.
// - The in-place rewrite acts in one directory only: dir_open resolves the
//   directory part of the operand once, and every later step names a last
//   component relative to the Dir it gave (openat/renameat on POSIX; the
//   directory's path joined to the name on Windows, where the directory's
//   handle keeps it from being moved meanwhile).
// - The work file of a rewrite is made by dir_create_work, new and private,
//   and held by this run (a lock) until its handle is closed, so that a
//   second run never takes it for a stale one; dir_replace_by moves it over
//   the operand only while the work name still names it.
#ifndef KWZ_PLATFORM_H
#define KWZ_PLATFORM_H

#include <cstddef>
#include <cstdint>

namespace kwz {

// An exit status: ST_OK, or the POSIX number of a failure.
using Status = int;
constexpr Status ST_OK = 0;
constexpr Status ST_NOT_FOUND = 2;        // no such file or directory
constexpr Status ST_DENIED = 13;          // access denied
constexpr Status ST_EXISTS = 17;          // the name is taken
constexpr Status ST_NOT_DIRECTORY = 20;   // a part of the path is no directory
constexpr Status ST_IS_DIRECTORY = 21;    // a directory where a file was asked for
constexpr Status ST_INVALID = 22;         // a name or request the system rejects
constexpr Status ST_TOO_MANY_FILES = 24;  // no handle left for this process
constexpr Status ST_NO_SPACE = 28;        // the disk is full
constexpr Status ST_NAME_TOO_LONG = 36;   // a name or path longer than the system takes
// Not an exit status: dir_create_work found the work name held by a live run.
constexpr Status ST_WORK_IN_USE = -1;

// The longest path, in bytes with its terminating 0x00, that kwz opens.
constexpr std::size_t PATH_BYTES = 4096;

// An open file.
using Handle = std::intptr_t;
constexpr Handle NO_HANDLE = -1;

struct FileInfo {
  std::uint64_t device;  // device and inode (volume and file index)
  std::uint64_t inode;   //   together name the file
  bool regular;          // a regular file: no directory, device, pipe or socket
  std::uint32_t owner;   // user and group (0 where the system has none)
  std::uint32_t group;
  std::uint32_t mode;  // permission bits 0777
};

inline bool same_file(const FileInfo& a, const FileInfo& b) {
  return a.device == b.device && a.inode == b.inode;
}

// ---------------------------------------------------------------------------
// The process.

// First thing in main: makes the standard handles safe to use (a closed one
// is opened on the null device, the wrong way round, so that no file kwz
// opens takes its place and using it still fails) and gives the arguments as
// the system delivers them (on Windows, the DOS command line split and its
// wildcards expanded).
void platform_start(int* argc, char*** argv);

// Ends the process with `status` at once.  Streams are flushed by the caller.
[[noreturn]] void platform_exit(Status status);

Handle std_input();
Handle std_output();

// ---------------------------------------------------------------------------
// Files by path, and by handle.

// Opens `path` for reading.
Status file_open_read(const char* path, Handle* h);

// Opens `path` for writing: created, or emptied if it exists.
Status file_create(const char* path, Handle* h);

// Reads up to `n` bytes; `*got` is 0 at the end of the input.  Interrupted
// reads are taken again.
Status file_read(Handle h, void* buf, std::size_t n, std::size_t* got);

// Writes all `n` bytes, or fails.
Status file_write(Handle h, const void* data, std::size_t n);

// Flushes what was written to the disk.  A file that cannot be flushed by its
// nature (a pipe, a terminal) is no failure.
Status file_sync(Handle h);

// Closes `h`.  The standard handles are never closed.
Status file_close(Handle h);

// What the open file is, and what stands at a path (links followed).
Status file_info(Handle h, FileInfo* info);
Status path_info(const char* path, FileInfo* info);

// ---------------------------------------------------------------------------
// One directory, resolved once.

struct Dir {
  Handle handle;       // the directory itself
  const char* path;    // the directory part of the path it was opened for
  std::size_t length;  //   (`length` bytes of `path`; none: the current one)
};

// The length of the directory part of `path`: the bytes up to and including
// its last separator ('/' on POSIX; '\' and ':' too on Windows), 0 when it
// has none.  The rest, its last component, is the name that the
// directory-relative steps take.
std::size_t dir_part(const char* path);

// Opens the directory of `path` (its first dir_part(path) bytes), without
// needing to read it.
Status dir_open(const char* path, Dir* dir);
void dir_close(Dir* dir);

// What stands at `name` in `dir`: links followed when `follow`, else the link
// itself.  An empty name is the directory.
Status dir_info(const Dir& dir, const char* name, bool follow, FileInfo* info);

// Opens `name` (links followed) for reading if it is a regular file, without
// opening anything else: a pipe, device or directory is only looked at.
// `*info` tells what it is; `*h` is NO_HANDLE when it is not regular.
Status dir_open_regular(const Dir& dir, const char* name, Handle* h, FileInfo* info);

// Makes the work file `name` new, readable by its owner alone, and held by
// this run until `*h` is closed.  What stands at the name is removed without
// being opened when it is no regular file, or a regular file that no live
// run holds (left by a crash); a file that a live run holds gives
// ST_WORK_IN_USE, one that cannot be looked at its status.
Status dir_create_work(const Dir& dir, const char* name, Handle* h);

// Gives the file `work` (open for writing) the owner, group, access lists and
// other attributes of `from` (open for reading, described by `info`) where
// the system lets us, then its permission bits last, narrowed where an
// attribute could not be kept: never more access than `from` gives.
// Failures leave the file more private and are not reported.
void file_take_attributes(Handle work, Handle from, const FileInfo& info);

// Removes the entry `name` (not a directory).
Status dir_remove(const Dir& dir, const char* name);

// Makes `to` a second name of what stands at `from` (a link itself, not what
// it points to).  Fails when `to` exists.
Status dir_link(const Dir& dir, const char* from, const char* to);

// Renames `from` to `to`, replacing what stands there.
Status dir_rename(const Dir& dir, const char* from, const char* to);

// Renames the work file `work_name` to `name`, replacing what stands there,
// if `work_name` still names the open file `work`; ST_NOT_FOUND otherwise.
Status dir_replace_by(const Dir& dir, const char* work_name, Handle work, const char* name);

// Makes the changes to the directory's entries durable, as far as the system
// can.
void dir_sync(const Dir& dir);

}  // namespace kwz

#endif

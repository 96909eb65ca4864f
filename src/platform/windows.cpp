// The platform interface on Windows: handles and the wide API.  Every name is
// Shift JIS, whatever the system's ANSI code page: names are converted with
// code page 932 both ways, never with a best-fit mapping (which would open
// cafe.txt for café.txt, or read ¥ as the separator 0x5C).  The arguments come
// from the DOS start-up over GetCommandLineW (command_tail.h).
//
// Where POSIX and Windows differ:
// - A directory has no descriptor to act through: the rewrite holds the
//   operand's directory open without sharing its deletion, so that it cannot
//   be moved or removed meanwhile, and joins the directory's own path, taken
//   from that handle, to each name.
// - The work file is held by its share mode (no other handle may write,
//   delete or rename it), and renamed over the operand through its own
//   handle; Windows cannot replace a file that is open, so the operand is
//   closed first, as the rewrite does anyway.
// - A read-only file cannot be replaced, and its backup (a second name)
//   would be read-only too, so the next run could not delete it: the rewrite
//   refuses a read-only operand (status 13) before it makes anything.
// - Access is an access list, not permission bits: the work file is made
//   private to this user, then given the operand's access list.
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>

#include <cstring>
#include <string>
#include <vector>

#include "command_tail.h"
#include "kwz/convert.h"
#include "platform.h"

namespace kwz {

namespace {

constexpr UINT SHIFT_JIS = 932;

// POSIX numbers without a name in platform.h.
constexpr Status ST_IO = 5;             // EIO: a failure with no closer POSIX number
constexpr Status ST_NO_MEMORY = 12;     // ENOMEM
constexpr Status ST_CROSS_DEVICE = 18;  // EXDEV
constexpr Status ST_BROKEN_PIPE = 32;   // EPIPE

// The POSIX number of a Windows failure, so that a failure gives the same
// exit status as in the POSIX build.
Status status_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_UNIT:
      return ST_NOT_FOUND;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_DELETE_PENDING:
      return ST_DENIED;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return ST_EXISTS;
    case ERROR_DIRECTORY:
      return ST_NOT_DIRECTORY;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
      return ST_INVALID;
    case ERROR_TOO_MANY_OPEN_FILES:
      return ST_TOO_MANY_FILES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ST_NO_SPACE;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
      return ST_NAME_TOO_LONG;
    case ERROR_NOT_SAME_DEVICE:
      return ST_CROSS_DEVICE;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return ST_BROKEN_PIPE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ST_NO_MEMORY;
    default:
      return ST_IO;
  }
}

Status failure() { return status_of(GetLastError()); }

HANDLE handle_of(Handle h) { return reinterpret_cast<HANDLE>(h); }
Handle handle_from(HANDLE h) { return reinterpret_cast<Handle>(h); }

const DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A path in UTF-16: the longest that kwz opens (PATH_BYTES bytes make at
// most as many units), with room for a "\\?\UNC\" prefix and a separator.
constexpr std::size_t WIDE_MAX = PATH_BYTES + 16;
struct Wide {
  wchar_t text[WIDE_MAX];
  std::size_t length;
};

// The longest component that Windows' file systems take, in UTF-16 units.
constexpr std::size_t COMPONENT_MAX = 255;

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Appends the `n` bytes of Shift JIS at `s` to `w`.  ST_INVALID for bytes
// that are not Shift JIS (no Windows name can be made of them).
Status append(Wide* w, const char* s, std::size_t n) {
  if (n == 0) return ST_OK;
  const std::size_t room = WIDE_MAX - 1 - w->length;
  const int got = MultiByteToWideChar(SHIFT_JIS, MB_ERR_INVALID_CHARS, s, static_cast<int>(n),
                                      w->text + w->length, static_cast<int>(room));
  if (got <= 0) return GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ST_NAME_TOO_LONG : ST_INVALID;
  w->length += static_cast<std::size_t>(got);
  w->text[w->length] = L'\0';
  return ST_OK;
}

// A component longer than any file system takes.  POSIX says so by its
// status; Windows (and wine) only say that nothing is there.
bool has_long_component(const Wide& w) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < w.length; ++i) {
    run = is_separator(w.text[i]) || w.text[i] == L':' ? 0 : run + 1;
    if (run > COMPONENT_MAX) return true;
  }
  return false;
}

// Makes `w` a full path with the "\\?\" prefix when it is too long for the
// plain form (MAX_PATH, less room for a name that a directory must leave).
Status lengthen(Wide* w) {
  if (w->length < MAX_PATH - 12 || std::wcsncmp(w->text, L"\\\\?\\", 4) == 0) return ST_OK;
  wchar_t full[WIDE_MAX];
  const DWORD n = GetFullPathNameW(w->text, WIDE_MAX, full, nullptr);
  if (n == 0) return failure();
  const bool unc = full[0] == L'\\' && full[1] == L'\\';
  const wchar_t* prefix = unc ? L"\\\\?\\UNC" : L"\\\\?\\";
  const std::size_t skip = unc ? 1 : 0;  // "\\server" becomes "\\?\UNC\server"
  const std::size_t plen = std::wcslen(prefix);
  if (n >= WIDE_MAX || plen + n - skip >= WIDE_MAX) return ST_NAME_TOO_LONG;
  std::wmemcpy(w->text, prefix, plen);
  std::wmemcpy(w->text + plen, full + skip, n - skip + 1);
  w->length = plen + n - skip;
  return ST_OK;
}

// The wide form of `path`, for the wide API.  `existing`: the path is to
// name something that exists, and a * or ? in it (a word of the command line
// that matched nothing, or a character with no Shift JIS form) names no
// file, as on POSIX, instead of being an invalid name.
Status widen(const char* path, bool existing, Wide* w) {
  w->length = 0;
  w->text[0] = L'\0';
  if (existing && std::strpbrk(path, "*?")) return ST_NOT_FOUND;
  const Status st = append(w, path, std::strlen(path));
  if (st != ST_OK) return st;
  if (has_long_component(*w)) return ST_NAME_TOO_LONG;
  return lengthen(w);
}

// Why `w` names nothing, after ERROR_PATH_NOT_FOUND: a part of it that is a
// file and no directory gives POSIX's "not a directory".
Status not_found(Wide* w) {
  for (std::size_t i = 1; i < w->length; ++i) {
    if (!is_separator(w->text[i]) || is_separator(w->text[i - 1])) continue;
    const wchar_t c = w->text[i];
    w->text[i] = L'\0';
    const DWORD attrs = GetFileAttributesW(w->text);
    w->text[i] = c;
    if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY))
      return ST_NOT_DIRECTORY;
  }
  return ST_NOT_FOUND;
}

// The status of a failed open of `w`.
Status open_failure(Wide* w) {
  const DWORD error = GetLastError();
  return error == ERROR_PATH_NOT_FOUND ? not_found(w) : status_of(error);
}

HANDLE open_wide(const Wide& w, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  return CreateFileW(w.text, access, share, nullptr, disposition, flags, nullptr);
}

// Opens, to look at it only, what stands at `w`: a directory too.
HANDLE open_to_look(const Wide& w) {
  return open_wide(w, FILE_READ_ATTRIBUTES, SHARE_ALL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
}

bool is_directory(const Wide& w) {
  const DWORD attrs = GetFileAttributesW(w.text);
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

Status describe(HANDLE h, FileInfo* info) {
  BY_HANDLE_FILE_INFORMATION fi;
  if (!GetFileInformationByHandle(h, &fi)) return failure();
  info->device = fi.dwVolumeSerialNumber;
  info->inode = static_cast<std::uint64_t>(fi.nFileIndexHigh) << 32 | fi.nFileIndexLow;
  info->regular = GetFileType(h) == FILE_TYPE_DISK &&
                  !(fi.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
  info->owner = info->group = 0;
  info->mode = fi.dwFileAttributes & FILE_ATTRIBUTE_READONLY ? 0444 : 0666;
  return ST_OK;
}

// `name` in `dir`: the directory's path as it is now, taken from its handle
// (it cannot move while the handle is held), a separator and the name.  The
// path comes as "\\?\C:\..." (or "\\?\UNC\server\..."), which the system
// takes as it stands; it is given back its plain form, so that the name is
// read as the operand was (a trailing dot dropped), and gets the prefix again
// only when it is too long without.
Status join(const Dir& dir, const char* name, Wide* w) {
  const DWORD n = GetFinalPathNameByHandleW(handle_of(dir.handle), w->text, WIDE_MAX,
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0) return failure();
  if (n >= WIDE_MAX - 1) return ST_NAME_TOO_LONG;
  w->length = n;
  std::size_t cut = 0;
  if (std::wcsncmp(w->text, L"\\\\?\\UNC\\", 8) == 0) {
    cut = 6;  // "\\?\UNC\server" becomes "\\server"
    w->text[6] = L'\\';
  } else if (std::wcsncmp(w->text, L"\\\\?\\", 4) == 0) {
    cut = 4;
  }
  std::wmemmove(w->text, w->text + cut, w->length - cut + 1);
  w->length -= cut;
  if (!is_separator(w->text[w->length - 1])) {
    w->text[w->length++] = L'\\';
    w->text[w->length] = L'\0';
  }
  const Status st = append(w, name, std::strlen(name));
  if (st != ST_OK) return st;
  if (has_long_component(*w)) return ST_NAME_TOO_LONG;
  return lengthen(w);
}

// A security descriptor that grants the file to this process's user alone,
// as POSIX's mode 0600 does; null when it cannot be made.
SECURITY_ATTRIBUTES* private_security() {
  alignas(8) static unsigned char user[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)];
  alignas(
      8) static unsigned char acl[sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE];
  static SECURITY_DESCRIPTOR sd;
  static SECURITY_ATTRIBUTES sa;
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  DWORD len = 0;
  const BOOL got = GetTokenInformation(token, TokenUser, user, sizeof user, &len);
  CloseHandle(token);
  PACL list = reinterpret_cast<PACL>(acl);
  if (!got || !InitializeAcl(list, sizeof acl, ACL_REVISION) ||
      !AddAccessAllowedAce(list, ACL_REVISION, FILE_ALL_ACCESS,
                           reinterpret_cast<TOKEN_USER*>(user)->User.Sid) ||
      !InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&sd, TRUE, list, FALSE) ||
      !SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
    return nullptr;
  sa.nLength = sizeof sa;
  sa.lpSecurityDescriptor = &sd;
  sa.bInheritHandle = FALSE;
  return &sa;
}

// The arguments that the start-up made, for the whole run.
std::vector<std::string> arguments;
std::vector<char*> argument_pointers;

// Lists the directory `dir` (Shift JIS as typed, ending in its separator;
// empty for the current one) for the start-up.  Names with a character that
// has no Shift JIS form are marked, so that nothing matches them.
void list_directory(const std::string& dir, std::vector<DirEntry>* out, void*) {
  Wide w;
  w.length = 0;
  if (append(&w, dir.data(), dir.size()) != ST_OK || w.length + 2 > WIDE_MAX) return;
  w.text[w.length++] = L'*';
  w.text[w.length] = L'\0';
  WIN32_FIND_DATAW found;
  const HANDLE f = FindFirstFileExW(w.text, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                    FIND_FIRST_EX_LARGE_FETCH);
  if (f == INVALID_HANDLE_VALUE) return;
  do {
    char name[MAX_PATH * 2];
    BOOL lost = FALSE;
    const int n = WideCharToMultiByte(SHIFT_JIS, WC_NO_BEST_FIT_CHARS, found.cFileName, -1, name,
                                      sizeof name, nullptr, &lost);
    DirEntry e;
    e.name.assign(name, n > 0 ? static_cast<std::size_t>(n - 1) : 0);
    const DWORD a = found.dwFileAttributes;
    e.attrs = (a & FILE_ATTRIBUTE_DIRECTORY ? ENTRY_DIRECTORY : 0) |
              (a & FILE_ATTRIBUTE_HIDDEN ? ENTRY_HIDDEN : 0) |
              (a & (FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE) ? ENTRY_SYSTEM : 0) |
              (n <= 0 || lost ? ENTRY_UNMAPPED : 0);
    out->push_back(e);
  } while (FindNextFileW(f, &found));
  FindClose(f);
}

// The command line in Shift JIS, one character at a time, so that a
// character without a Shift JIS form becomes one marked "?".
std::vector<TailByte> command_line_bytes() {
  const wchar_t* line = GetCommandLineW();
  std::vector<TailByte> bytes;
  for (std::size_t i = 0; line[i] != L'\0';) {
    const bool pair = IS_HIGH_SURROGATE(line[i]) && IS_LOW_SURROGATE(line[i + 1]);
    const int units = pair ? 2 : 1;
    char mb[8];
    BOOL lost = FALSE;
    const int n = WideCharToMultiByte(SHIFT_JIS, WC_NO_BEST_FIT_CHARS, line + i, units, mb,
                                      sizeof mb, nullptr, &lost);
    if (n <= 0 || lost)
      bytes.push_back({'?', TAIL_UNMAPPED});
    else
      for (int k = 0; k < n; ++k) bytes.push_back({static_cast<unsigned char>(mb[k]), 0});
    i += static_cast<std::size_t>(units);
  }
  return bytes;
}

}  // namespace

// ---------------------------------------------------------------------------

void platform_start(int* argc, char*** argv) {
  // A missing standard handle is opened on NUL the wrong way round, so that
  // using it still fails, as on POSIX.
  for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE h = GetStdHandle(which);
    if (h != nullptr && h != INVALID_HANDLE_VALUE) continue;
    const HANDLE null_h =
        CreateFileW(L"NUL", which == STD_INPUT_HANDLE ? GENERIC_WRITE : GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (null_h == INVALID_HANDLE_VALUE) platform_exit(failure());
    SetStdHandle(which, null_h);
  }
  // kwz writes through the handles, but the C runtime's descriptors are
  // binary too: its text mode would write kwz's own CR LF as CR CR LF.
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);

  const std::vector<TailByte> line = command_line_bytes();
  command_arguments(line.data(), line.size(), list_directory, nullptr, &arguments);
  for (std::string& a : arguments) argument_pointers.push_back(&a[0]);
  argument_pointers.push_back(nullptr);
  *argc = static_cast<int>(arguments.size());
  *argv = argument_pointers.data();
}

void platform_exit(Status status) { ExitProcess(static_cast<UINT>(status)); }

Handle std_input() { return handle_from(GetStdHandle(STD_INPUT_HANDLE)); }
Handle std_output() { return handle_from(GetStdHandle(STD_OUTPUT_HANDLE)); }

Status file_open_read(const char* path, Handle* h) {
  *h = NO_HANDLE;
  Wide w;
  const Status st = widen(path, true, &w);
  if (st != ST_OK) return st;
  // A directory opens as on POSIX, and reading it fails: the input error.
  const DWORD flags = is_directory(w) ? FILE_FLAG_BACKUP_SEMANTICS : FILE_FLAG_SEQUENTIAL_SCAN;
  const HANDLE f = open_wide(w, GENERIC_READ, SHARE_ALL, OPEN_EXISTING, flags);
  if (f == INVALID_HANDLE_VALUE) return open_failure(&w);
  *h = handle_from(f);
  return ST_OK;
}

Status file_create(const char* path, Handle* h) {
  *h = NO_HANDLE;
  Wide w;
  const Status st = widen(path, false, &w);
  if (st != ST_OK) return st;
  // Windows says "access denied" for a directory.
  if (is_directory(w)) return ST_IS_DIRECTORY;
  // Opened and then emptied, as O_TRUNC does: the file keeps its identity and
  // attributes (CREATE_ALWAYS would refuse a hidden one).
  const HANDLE f = open_wide(w, GENERIC_WRITE, SHARE_ALL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (f == INVALID_HANDLE_VALUE) return open_failure(&w);
  if (GetFileType(f) == FILE_TYPE_DISK && !SetEndOfFile(f)) {
    const Status failed = failure();
    CloseHandle(f);
    return failed;
  }
  *h = handle_from(f);
  return ST_OK;
}

Status file_read(Handle h, void* buf, std::size_t n, std::size_t* got) {
  DWORD done = 0;
  const DWORD ask = n < 0x40000000 ? static_cast<DWORD>(n) : 0x40000000;
  if (ReadFile(handle_of(h), buf, ask, &done, nullptr)) {
    *got = done;
    return ST_OK;
  }
  *got = 0;
  // A pipe whose writer has gone is at its end.
  const DWORD error = GetLastError();
  return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ? ST_OK : status_of(error);
}

Status file_write(Handle h, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    DWORD done = 0;
    const DWORD ask = n < 0x40000000 ? static_cast<DWORD>(n) : 0x40000000;
    if (!WriteFile(handle_of(h), p, ask, &done, nullptr)) return failure();
    if (done == 0) return ST_IO;
    p += done;
    n -= done;
  }
  return ST_OK;
}

Status file_sync(Handle h) {
  if (GetFileType(handle_of(h)) != FILE_TYPE_DISK) return ST_OK;
  return FlushFileBuffers(handle_of(h)) ? ST_OK : failure();
}

Status file_close(Handle h) {
  const HANDLE f = handle_of(h);
  if (f == GetStdHandle(STD_INPUT_HANDLE) || f == GetStdHandle(STD_OUTPUT_HANDLE) ||
      f == GetStdHandle(STD_ERROR_HANDLE))
    return ST_OK;
  return CloseHandle(f) ? ST_OK : failure();
}

Status file_info(Handle h, FileInfo* info) { return describe(handle_of(h), info); }

Status path_info(const char* path, FileInfo* info) {
  Wide w;
  const Status st = widen(path, true, &w);
  if (st != ST_OK) return st;
  const HANDLE f = open_to_look(w);
  if (f == INVALID_HANDLE_VALUE) return open_failure(&w);
  const Status described = describe(f, info);
  CloseHandle(f);
  return described;
}

// ---------------------------------------------------------------------------

std::size_t dir_part(const char* path) {
  // A lead byte takes its trail byte: the 0x5C of 表 is no separator.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(path);
  std::size_t end = 0;
  for (std::size_t i = 0; p[i] != 0; ++i) {
    if (is_lead_byte(p[i]) && is_trail_byte(p[i + 1])) {
      ++i;
      continue;
    }
    if (p[i] == '\\' || p[i] == '/' || p[i] == ':') end = i + 1;
  }
  return end;
}

Status dir_open(const char* path, Dir* dir) {
  dir->path = path;
  dir->length = dir_part(path);
  dir->handle = NO_HANDLE;
  if (std::strpbrk(path, "*?")) return ST_NOT_FOUND;
  Wide part;
  part.length = 0;
  Status st = append(&part, path, dir->length);
  if (st != ST_OK) return st;
  // "A:" is the current directory of drive A, "" the current one.
  if (part.length == 0 || part.text[part.length - 1] == L':') {
    part.text[part.length++] = L'.';
    part.text[part.length] = L'\0';
  }
  if (has_long_component(part)) return ST_NAME_TOO_LONG;
  st = lengthen(&part);
  if (st != ST_OK) return st;
  // Held without sharing its deletion: it cannot be moved or removed while
  // the rewrite names files in it.
  const HANDLE d = open_wide(part, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (d == INVALID_HANDLE_VALUE) return open_failure(&part);
  BY_HANDLE_FILE_INFORMATION fi;
  if (!GetFileInformationByHandle(d, &fi) || !(fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(d);
    return ST_NOT_DIRECTORY;
  }
  dir->handle = handle_from(d);
  return ST_OK;
}

void dir_close(Dir* dir) {
  if (dir->handle != NO_HANDLE) CloseHandle(handle_of(dir->handle));
  dir->handle = NO_HANDLE;
}

Status dir_info(const Dir& dir, const char* name, bool follow, FileInfo* info) {
  if (*name == '\0') return describe(handle_of(dir.handle), info);
  Wide w;
  const Status st = join(dir, name, &w);
  if (st != ST_OK) return st;
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  const HANDLE f = open_wide(w, FILE_READ_ATTRIBUTES, SHARE_ALL, OPEN_EXISTING, flags);
  if (f == INVALID_HANDLE_VALUE) return open_failure(&w);
  const Status described = describe(f, info);
  CloseHandle(f);
  return described;
}

Status dir_open_regular(const Dir& dir, const char* name, Handle* h, FileInfo* info) {
  *h = NO_HANDLE;
  Wide w;
  Status st = join(dir, name, &w);
  if (st != ST_OK) return st;
  // Looked at first through a handle that reads nothing; then that very file
  // is opened again for reading, without its name being looked up again.
  const HANDLE look = open_to_look(w);
  if (look == INVALID_HANDLE_VALUE) return open_failure(&w);
  st = describe(look, info);
  if (st != ST_OK || !info->regular) {
    CloseHandle(look);
    return st;
  }
  if (!(info->mode & 0200)) {
    CloseHandle(look);
    return ST_DENIED;  // read-only: see the top of this file
  }
  const HANDLE f = ReOpenFile(look, GENERIC_READ, SHARE_ALL, FILE_FLAG_SEQUENTIAL_SCAN);
  st = f == INVALID_HANDLE_VALUE ? failure() : ST_OK;
  CloseHandle(look);
  if (st == ST_OK) *h = handle_from(f);
  return st;
}

Status dir_create_work(const Dir& dir, const char* name, Handle* h) {
  *h = NO_HANDLE;
  Wide w;
  const Status st = join(dir, name, &w);
  if (st != ST_OK) return st;
  SECURITY_ATTRIBUTES* const sa = private_security();
  if (!sa) return failure();
  for (int tries = 0; tries < 16; ++tries) {
    // Shared for reading alone: no other handle may write, delete or rename
    // it until this run closes it, which is the hold of the POSIX lock.
    const HANDLE f = CreateFileW(w.text, GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC,
                                 FILE_SHARE_READ, sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
      *h = handle_from(f);
      return ST_OK;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return open_failure(&w);
    // What stands there: a directory stays (POSIX cannot unlink one either);
    // a file or link that no run holds was left by a crash and goes; one that
    // is held cannot be deleted.
    const DWORD attrs = GetFileAttributesW(w.text);
    if (attrs == INVALID_FILE_ATTRIBUTES) continue;
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return ST_IS_DIRECTORY;
    if (!DeleteFileW(w.text)) {
      const DWORD why = GetLastError();
      if (why == ERROR_FILE_NOT_FOUND) continue;
      return why == ERROR_SHARING_VIOLATION ? ST_WORK_IN_USE : status_of(why);
    }
  }
  return ST_WORK_IN_USE;  // the name keeps being taken: another run is at it
}

void file_take_attributes(Handle work, Handle from, const FileInfo&) {
  // The access list, protected from inheritance where the operand's is.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(handle_of(from), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                      &dacl, nullptr, &sd) == ERROR_SUCCESS) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    const bool is_protected =
        GetSecurityDescriptorControl(sd, &control, &revision) && (control & SE_DACL_PROTECTED);
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION | (is_protected ? PROTECTED_DACL_SECURITY_INFORMATION
                                                  : UNPROTECTED_DACL_SECURITY_INFORMATION);
    if (SetSecurityInfo(handle_of(work), SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr) !=
        ERROR_SUCCESS) {
    }
    LocalFree(sd);
  }
  // The attributes a user sets on a text file (read-only never comes here).
  FILE_BASIC_INFO was, now;
  constexpr DWORD KEPT = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                         FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  if (GetFileInformationByHandleEx(handle_of(from), FileBasicInfo, &was, sizeof was) &&
      GetFileInformationByHandleEx(handle_of(work), FileBasicInfo, &now, sizeof now)) {
    FILE_BASIC_INFO set{};  // zero times: left as they are
    set.FileAttributes = (now.FileAttributes & ~KEPT) | (was.FileAttributes & KEPT);
    if (set.FileAttributes == 0) set.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(handle_of(work), FileBasicInfo, &set, sizeof set)) {
    }
  }
}

Status dir_remove(const Dir& dir, const char* name) {
  Wide w;
  const Status st = join(dir, name, &w);
  if (st != ST_OK) return st;
  return DeleteFileW(w.text) ? ST_OK : failure();
}

Status dir_link(const Dir& dir, const char* from, const char* to) {
  Wide f, t;
  Status st = join(dir, from, &f);
  if (st == ST_OK) st = join(dir, to, &t);
  if (st != ST_OK) return st;
  return CreateHardLinkW(t.text, f.text, nullptr) ? ST_OK : failure();
}

Status dir_rename(const Dir& dir, const char* from, const char* to) {
  Wide f, t;
  Status st = join(dir, from, &f);
  if (st == ST_OK) st = join(dir, to, &t);
  if (st != ST_OK) return st;
  return MoveFileExW(f.text, t.text, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? ST_OK
             : failure();
}

Status dir_replace_by(const Dir& dir, const char* work_name, Handle work, const char* name) {
  FileInfo at{}, ours{};
  if (dir_info(dir, work_name, false, &at) != ST_OK || file_info(work, &ours) != ST_OK ||
      !same_file(at, ours))
    return ST_NOT_FOUND;
  // Renamed through its own handle, in one step, replacing the operand: the
  // file that takes the name is the one this run wrote.
  alignas(8) static unsigned char buf[sizeof(FILE_RENAME_INFO) + WIDE_MAX * sizeof(wchar_t)];
  Wide to;
  const Status st = join(dir, name, &to);
  if (st != ST_OK) return st;
  FILE_RENAME_INFO* info = reinterpret_cast<FILE_RENAME_INFO*>(buf);
  std::memset(buf, 0, sizeof buf);
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(to.length * sizeof(wchar_t));
  std::memcpy(info->FileName, to.text, (to.length + 1) * sizeof(wchar_t));
  return SetFileInformationByHandle(handle_of(work), FileRenameInfo, info, sizeof buf) ? ST_OK
                                                                                       : failure();
}

void dir_sync(const Dir& dir) {
  // Best effort, as on POSIX: a file system that journals its entries (NTFS)
  // needs none, and not every one lets a directory be flushed.
  Wide w;
  if (join(dir, "", &w) != ST_OK) return;
  const HANDLE d =
      open_wide(w, GENERIC_WRITE, SHARE_ALL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (d == INVALID_HANDLE_VALUE) return;
  if (!FlushFileBuffers(d)) {
  }
  CloseHandle(d);
}

}  // namespace kwz

// The launcher's system calls on Windows: CreateProcessW with a command line
// that kwz's DOS start-up splits back into exactly the arguments given, the
// child's standard handles, its peak memory from the system's figures.
#include <windows.h>
// After windows.h, which they need.
#include <fcntl.h>
#include <io.h>
#include <psapi.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "kwz/convert.h"
#include "kwz_test.h"

namespace kwz_test {

namespace {

// Both handles stay open from start_kwz to wait_kwz. The open process handle keeps the exit code
// readable and the id from being reused after kwz has ended.
struct Process {
  HANDLE process, thread;
};

// The processes started and not yet waited for, by id.
std::map<int, Process>& processes() {
  // A Child carries only the id, so every call that acts on a running kwz looks up its handle
  // here.
  static std::map<int, Process> p;
  return p;
}

// Takes Shift JIS bytes, as paths and arguments are held in the tests; from_utf8 is the one for a
// command tail.
std::wstring wide(const std::string& s) { return file_path(s).wstring(); }

// The binary's full path: a test may run kwz in another directory.
const std::wstring& binary() {
  // Worked out once, at the first call, against the directory this process is in at that moment.
  static const std::wstring full = [] {
    const std::wstring given = wide(KWZ_BINARY);
    wchar_t buf[4096];
    const DWORD n = GetFullPathNameW(given.c_str(), 4096, buf, nullptr);
    // A buffer that is too small gives the size needed, not a failure of 0, so both ends of the
    // range are checked before the path as given is used instead.
    return n > 0 && n < 4096 ? std::wstring(buf, n) : given;
  }();
  return full;
}

// An argument as the start-up reads it back byte for byte: in double quotes,
// which make every byte literal (so nothing is expanded), with " and ^
// escaped by ^.  A double-byte character is copied whole: its second byte
// means nothing to the start-up.
std::string quoted(const std::string& arg) {
  // For example a"b becomes "a^"b", and an empty argument becomes "", which still counts as one.
  std::string q = "\"";
  for (std::size_t i = 0; i < arg.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(arg[i]);
    // The bytes 83 5E are one katakana whose second byte equals ^; escaping it would split the
    // character. A lead byte with nothing after it is treated as a single byte.
    if (kwz::is_lead_byte(b) && i + 1 < arg.size()) {
      q += arg[i];
      q += arg[++i];
      continue;
    }
    if (b == '"' || b == '^') q += '^';
    q += arg[i];
  }
  return q + "\"";
}

std::wstring from_utf8(const std::string& s) {
  const int n = static_cast<int>(s.size());
  std::wstring w(s.size(), L'\0');
  w.resize(static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, s.data(), n, w.data(), n)));
  return w;
}

// The command line: the binary's path, then the tail given (UTF-8) or one
// made of the arguments (Shift JIS).
std::wstring command_line(const std::vector<std::string>& args, const Launch& how) {
  std::wstring line = L"\"" + binary() + L"\"";
  // A given tail replaces the arguments altogether; `args` is then not looked at.
  if (!how.tail.empty()) return line + L" " + from_utf8(how.tail);
  // Quoting comes before widening, because quoted tells characters apart by their Shift JIS bytes.
  for (const std::string& a : args) line += L" " + wide(quoted(a));
  return line;
}

// An inheritable copy of `h` for the child; null for none.
HANDLE for_child(HANDLE h) {
  // The caller's handle is left as it was; start_kwz closes the copy once the child has been
  // started.
  HANDLE copy = nullptr;
  if (h == nullptr || h == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS))
    return nullptr;
  return copy;
}

HANDLE open_null(DWORD access) {
  return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                     nullptr);
}

// The environment block: ours with `extra` set (NAME=value).
std::wstring environment(const std::vector<std::string>& extra) {
  std::vector<std::wstring> env;
  wchar_t* block = GetEnvironmentStringsW();
  // The block is a row of strings, each ended by a null, with an empty string after the last; the
  // step skips one string and its null.
  for (const wchar_t* e = block; *e; e += wcslen(e) + 1) env.emplace_back(e);
  FreeEnvironmentStringsW(block);
  for (const std::string& x : extra) {
    const std::wstring w = wide(x);
    // The name keeps its =, so that PATH= does not match PATHEXT=. An entry therefore has to
    // contain one.
    const std::wstring name = w.substr(0, w.find(L'=') + 1);
    bool replaced = false;
    // Compared without regard to case, as Windows treats variable names: Path= is replaced by
    // PATH=.
    for (std::wstring& have : env)
      if (_wcsnicmp(have.c_str(), name.c_str(), name.size()) == 0) have = w, replaced = true;
    if (!replaced) env.push_back(w);
  }
  std::wstring out;
  for (const std::wstring& e : env) out += e + L'\0';
  // The second null ends the block.
  return out + L'\0';
}

using ProcessCall = LONG(WINAPI*)(HANDLE);
// Looked up by name at run time; null when ntdll has no such function, which process_call checks
// before calling.
ProcessCall ntdll(const char* name) {
  return reinterpret_cast<ProcessCall>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

bool process_call(const Child& c, const char* name) {
  const auto it = processes().find(c.pid);
  const ProcessCall call = ntdll(name);
  // A negative status means failure. An id that is unknown or already waited for gives false
  // before any handle is used.
  return it != processes().end() && call && call(it->second.process) >= 0;
}

}  // namespace

// wait_kwz stores the exit code as it is, so there is nothing to unpack.
int status_of(int wait_status) { return wait_status; }

// Opens the three standard handles, limits inheritance to them, starts kwz and records its handles
// under its id. On failure it returns a Child with pid -1, for which wait_kwz gives status -1.
Child start_kwz(const std::vector<std::string>& args, const Launch& how) {
  if (how.as_nobody || how.traced || how.limit != Limit::NONE)
    throw std::logic_error("a POSIX-only way of starting kwz was asked for on Windows");
  // A descriptor is duplicated because the handles used here are closed below, while the
  // descriptor remains the caller's.
  HANDLE in = how.stdin_fd >= 0 ? for_child(reinterpret_cast<HANDLE>(_get_osfhandle(how.stdin_fd)))
              : !how.stdin_path.empty()
                  ? CreateFileW(wide(how.stdin_path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr)
                  : open_null(GENERIC_READ);
  HANDLE out = nullptr;
  if (how.stdout_fd >= 0) {
    out = for_child(reinterpret_cast<HANDLE>(_get_osfhandle(how.stdout_fd)));
  } else if (!how.stdout_path.empty()) {
    out = CreateFileW(wide(how.stdout_path).c_str(), GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    // OPEN_ALWAYS keeps the contents of an existing file, so the file is cut at offset 0, where it
    // was just opened. The type check leaves devices alone.
    if (out != INVALID_HANDLE_VALUE && GetFileType(out) == FILE_TYPE_DISK) SetEndOfFile(out);
  } else {
    out = open_null(GENERIC_WRITE);
  }
  HANDLE err = for_child(GetStdHandle(STD_ERROR_HANDLE));
  // CreateFileW reports failure with its own value and for_child with null; from here on null
  // alone means no handle.
  for (HANDLE* h : {&in, &out})
    if (*h == INVALID_HANDLE_VALUE) *h = nullptr;
  // Only these three go to the child: a pipe's other end inherited by it
  // would keep the pipe open.
  HANDLE list[3];
  DWORD count = 0;
  for (HANDLE h : {in, out, err}) {
    if (!h) continue;
    // Handles from CreateFileW are not inheritable as opened, and the list accepts only
    // inheritable ones.
    SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    list[count++] = h;
  }
  SIZE_T size = 0;
  // This first call only asks for the size of the buffer; the second one fills it.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attrs(size);
  auto* attr_list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.data());
  // The attribute keeps a pointer to `list`, not a copy, so the array has to stay in place until
  // CreateProcessW returns. If either call fails, kwz is started without the list.
  const bool listed = InitializeProcThreadAttributeList(attr_list, 1, 0, &size) &&
                      UpdateProcThreadAttribute(attr_list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                list, count * sizeof(HANDLE), nullptr, nullptr);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in;
  si.StartupInfo.hStdOutput = out;
  si.StartupInfo.hStdError = err;
  si.lpAttributeList = listed ? attr_list : nullptr;
  // Not const, because CreateProcessW may write into the command line it is given.
  std::wstring line = command_line(args, how);
  // Left empty when nothing is added; a null pointer then hands the child our own environment.
  std::wstring env = how.env.empty() ? std::wstring() : environment(how.env);
  const std::wstring cwd = how.cwd.empty() ? std::wstring() : wide(how.cwd);
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0) |
                      (how.slow ? IDLE_PRIORITY_CLASS : 0);
  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessW(binary().c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                                      env.empty() ? nullptr : env.data(),
                                      cwd.empty() ? nullptr : cwd.c_str(), &si.StartupInfo, &pi);
  if (listed) DeleteProcThreadAttributeList(attr_list);
  // Done whether or not the start worked. A copy of a pipe's write end kept here would stop its
  // reader from ever seeing the end.
  for (HANDLE h : {in, out, err})
    if (h) CloseHandle(h);
  if (!started) {
    std::fprintf(stderr, "launch: CreateProcessW failed, error %lu\n", GetLastError());
    return {};
  }
  Child c;
  c.pid = static_cast<int>(pi.dwProcessId);
  c.measuring = how.measured;
  processes()[c.pid] = {pi.hProcess, pi.hThread};
  return c;
}

// Takes the entry out of the table, so the handles are closed exactly once and a second wait on
// the same kwz returns status -1.
Result wait_kwz(Child& c) {
  Result r;
  const auto it = processes().find(c.pid);
  if (it == processes().end()) return r;
  const Process p = it->second;
  processes().erase(it);
  WaitForSingleObject(p.process, INFINITE);
  DWORD code = 127;
  GetExitCodeProcess(p.process, &code);
  r.status = static_cast<int>(code);
  PROCESS_MEMORY_COUNTERS pmc;
  // The figure can still be read after the exit because the process handle is open, so it has to
  // come before CloseHandle. It is in bytes: 5,242,880 gives 5,120 KB.
  if (c.measuring && K32GetProcessMemoryInfo(p.process, &pmc, sizeof pmc))
    r.max_kb = static_cast<long>(pmc.PeakWorkingSetSize / 1024);
  CloseHandle(p.thread);
  CloseHandle(p.process);
  c.pid = -1;
  return r;
}

bool has_ended(Child& c, int* status) {
  const auto it = processes().find(c.pid);
  // A timeout of 0 only polls. Once the process has ended, wait_kwz returns at once and does the
  // cleaning up.
  if (it == processes().end() || WaitForSingleObject(it->second.process, 0) != WAIT_OBJECT_0)
    return false;
  *status = wait_kwz(c).status;
  return true;
}

bool stop_kwz(const Child& c) { return process_call(c, "NtSuspendProcess"); }
bool resume_kwz(const Child& c) { return process_call(c, "NtResumeProcess"); }

// KILLED, 137, becomes the exit code itself, so wait_kwz reports what a SIGKILL gives on POSIX.
// The entry stays in the table until that wait.
bool kill_kwz(const Child& c) {
  const auto it = processes().find(c.pid);
  return it != processes().end() && TerminateProcess(it->second.process, KILLED);
}

// Never empty, so a test that asks is always told that this user cannot run kwz.
std::string nobody_cannot_run_in(const std::string&) { return "user 65534 is a POSIX user"; }

// Neither end is inherited; the child gets its end through the copy that for_child makes. Binary
// mode keeps line ends and 0x1A as they are.
bool open_pipe(int fds[2]) { return _pipe(fds, 65536, _O_BINARY | _O_NOINHERIT) == 0; }

int open_read(const std::string& path) {
  return _wopen(wide(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

int open_write(const std::string& path) {
  return _wopen(wide(path).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                _S_IREAD | _S_IWRITE);
}

void close_fd(int fd) {
  if (fd >= 0) _close(fd);
}

bool write_fd(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    // _write returns an int, so a piece is held to 0x40000000 bytes, which fits. The loop sends
    // the rest: 3 GiB takes at least three writes.
    const unsigned chunk = n < 0x40000000 ? static_cast<unsigned>(n) : 0x40000000u;
    const int w = _write(fd, data, chunk);
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// One read, which may return fewer bytes than asked for; the caller repeats it until 0.
long read_fd(int fd, char* data, std::size_t n) {
  const unsigned chunk = n < 0x40000000 ? static_cast<unsigned>(n) : 0x40000000u;
  return _read(fd, data, chunk);
}

// Windows has no SIGPIPE: such a write fails anyway.
void no_signal_on_broken_pipe() {}

}  // namespace kwz_test

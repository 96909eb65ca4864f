// raw_command PROGRAM LINE-FILE: starts PROGRAM with the command line held in
// LINE-FILE (UTF-8; one final newline dropped) exactly as it stands, and exits
// with its status.  A shell, wine's start-up or cmd.exe would first rework
// quotes, ^ and % in it; kwz.exe must meet the line as a user's cmd.exe
// hands it over.
// raw_command --print ...: writes its own command line, in UTF-8, and exits 0.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

int fail(const char* what) {
  std::fprintf(stderr, "raw_command: %s (error %lu)\n", what, GetLastError());
  return 127;
}

std::wstring widen(const std::string& s) {
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(),
                                    static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// Writes the UTF-16 text `w` to standard output in UTF-8, byte for byte.
bool print_utf8(const wchar_t* w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::vector<char> s(static_cast<std::size_t>(n));
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  DWORD done = 0;
  return WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), s.data(), static_cast<DWORD>(n - 1), &done,
                   nullptr) &&
         done == static_cast<DWORD>(n - 1);
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return fail("cannot read its own command line");
  if (argc >= 2 && std::wstring(argv[1]) == L"--print")
    return print_utf8(GetCommandLineW()) ? 0 : 1;
  if (argc != 3) {
    std::fprintf(stderr, "usage: raw_command PROGRAM LINE-FILE | raw_command --print\n");
    return 127;
  }

  FILE* f = _wfopen(argv[2], L"rb");
  if (!f) return fail("cannot open the line file");
  std::string line;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) line.append(buf, n);
  std::fclose(f);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  std::wstring wline = widen(line);

  // The child gets this process's standard streams as they are.
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  for (HANDLE h : {si.hStdInput, si.hStdOutput, si.hStdError})
    SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(argv[1], wline.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
    return fail("cannot start the program");
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD status = 127;
  GetExitCodeProcess(pi.hProcess, &status);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(status);
}

/*
 * Prepares test data and files, and runs kwz once from start to finish. run_kwz works through
 * files in a temporary directory of its own: it writes the input there, lets start_kwz open the
 * files, waits for the end and only then reads the output back. Paths travel as plain strings,
 * which on Windows hold Shift JIS bytes; file_path and name_of convert them to and from the
 * filesystem library's type. The conversion and file helpers throw when they fail, so that a
 * broken set-up is not taken for a result of kwz.
 */
#include "kwz_test.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace kwz_test {

namespace fs = std::filesystem;

std::vector<std::string> emulator_words() {
  std::vector<std::string> words;
#if defined(KWZ_EMULATOR)
  // Split at white space only, with no quoting: "emu -L /x" gives three words, and a path with a
  // space in it would become two.
  std::istringstream all(KWZ_EMULATOR);
  for (std::string w; all >> w;) words.push_back(w);
#endif
  return words;
}

std::string kwz_shell_words() {
  std::vector<std::string> words = emulator_words();
  words.push_back(KWZ_BINARY);
  std::string line;
  for (const std::string& w : words) {
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (char c : w) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += (line.empty() ? "" : " ") + quoted + "'";
  }
  return line;
}

Result run_kwz(const std::vector<std::string>& args, const std::string& input, const Launch& how) {
  // Lives until the return, so both files outlast the child that uses them.
  TempDir io;
  Launch h = how;
  if (h.stdin_path.empty() && h.stdin_fd < 0) {
    h.stdin_path = io / "stdin";
    write_file(h.stdin_path, input);
  }
  // Decided before the next line fills in stdout_path, after which the caller's choice could no
  // longer be told.
  const bool capture = h.stdout_path.empty() && h.stdout_fd < 0;
  if (capture) h.stdout_path = io / "stdout";
  Child c = start_kwz(args, h);
  Result r = wait_kwz(c);
  if (capture) r.out = read_file(h.stdout_path);
  return r;
}

#ifdef _WIN32
// Windows' own converter stands in for iconv, which mingw lacks.
std::string sjis(const std::string& utf8) {
  const int n = static_cast<int>(utf8.size());
  // UTF-16 never needs more units than UTF-8 has bytes: a kana is 3 bytes and 1 unit, a character
  // outside the BMP 4 bytes and 2 units.
  std::wstring wide(utf8.size(), L'\0');
  const int w = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), n, wide.data(), n);
  // Zero is also the right answer for empty text, hence the test of n.
  if (n > 0 && w == 0) throw std::runtime_error("not UTF-8: " + utf8);
  std::string out(utf8.size() * 2 + 16, '\0');
  // Set when a character has no CP932 form; the flag against best fits keeps a lookalike from
  // being used silently.
  BOOL lost = FALSE;
  const int k = WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, wide.data(), w, out.data(),
                                    static_cast<int>(out.size()), nullptr, &lost);
  if ((w > 0 && k == 0) || lost) throw std::runtime_error("not convertible to CP932: " + utf8);
  out.resize(static_cast<std::size_t>(k));
  return out;
}
#else
std::string sjis(const std::string& utf8) {
  iconv_t cd = iconv_open("CP932", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no CP932 in iconv");
  std::string out(utf8.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t in_left = utf8.size();
  char* o = out.data();
  size_t out_left = out.size();
  const size_t rc = iconv(cd, &in, &in_left, &o, &out_left);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) throw std::runtime_error("not convertible to CP932: " + utf8);
  // iconv counts out_left down as it writes. For one kanji of 3 bytes the buffer has 22, 20 are
  // left over, and 2 are kept.
  out.resize(out.size() - out_left);
  return out;
}
#endif

std::string hex(const std::string& data) {
  std::string s;
  char b[4];
  // Unsigned, so that 0x82 prints as 82 and is not sign-extended beyond the four bytes of b.
  for (unsigned char c : data) {
    std::snprintf(b, sizeof b, s.empty() ? "%02X" : " %02X", c);
    s += b;
  }
  return s;
}

std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

std::string crlf(const std::string& text) {
  std::string s;
  for (char c : text) {
    // Looks at no earlier character, so text that already has CR LF would get a second CR.
    if (c == '\n') s += '\r';
    s += c;
  }
  return s;
}

#ifdef _WIN32
fs::path file_path(const std::string& name) {
  const int n = static_cast<int>(name.size());
  std::wstring w(name.size(), L'\0');
  // A double-byte character shrinks to one unit, so n units are enough and the resize cuts the
  // rest.
  w.resize(static_cast<std::size_t>(MultiByteToWideChar(932, 0, name.data(), n, w.data(), n)));
  return fs::path(w);
}

std::string name_of(const fs::path& path) {
  const std::wstring w = path.wstring();
  const int n = static_cast<int>(w.size());
  std::string s(w.size() * 2, '\0');
  s.resize(static_cast<std::size_t>(WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, w.data(), n,
                                                        s.data(), 2 * n, nullptr, nullptr)));
  return s;
}
#else
fs::path file_path(const std::string& name) { return fs::path(name); }
std::string name_of(const fs::path& path) { return path.string(); }
#endif

std::string read_file(const std::string& path) {
  std::ifstream f(file_path(path), std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& data) {
  std::ofstream f(file_path(path), std::ios::binary | std::ios::trunc);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

bool exists(const std::string& path) {
  std::error_code ec;
  // Asks about the link itself, so a symbolic link whose target is gone still exists.
  return fs::exists(fs::symlink_status(file_path(path), ec));
}

// A new name in the temporary directory ($TMPDIR, else /tmp), made for this
// process alone, private to its user as mkdtemp makes it.
TempDir::TempDir() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  const fs::path root = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "kwz-test-%016llx", static_cast<unsigned long long>(rng()));
    std::error_code ec;
    // False when the name is already taken, so a directory made by another process is never
    // adopted; another random name is tried.
    if (fs::create_directory(root / name, ec)) {
      path = name_of(root / name);
      fs::permissions(path, fs::perms::owner_all, ec);
      return;
    }
  }
  throw std::runtime_error("cannot make a directory in " + root.string());
}

TempDir::~TempDir() {
  std::error_code ec;
  // With an error code the removal reports failure without throwing, as a destructor needs.
  fs::remove_all(path, ec);
}

}  // namespace kwz_test

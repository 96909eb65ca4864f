#include "kwz_test.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kwz_test {

#ifndef _WIN32
namespace {

std::string temp_root() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

}  // namespace

Result run_kwz(const std::vector<std::string>& args, const std::string& input,
               const RunOpts& opts) {
  TempDir io;
  const std::string in_path = opts.stdin_path.empty() ? io / "stdin" : opts.stdin_path;
  if (opts.stdin_path.empty()) write_file(in_path, input);
  const std::string out_path = opts.stdout_path.empty() ? io / "stdout" : opts.stdout_path;

  std::vector<char*> argv;
  std::string prog = KWZ_BINARY;
  argv.push_back(prog.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = open(in_path.c_str(), O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0) _exit(127);
    if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  Result r;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  if (opts.stdout_path.empty()) r.out = read_file(out_path);
  return r;
}

#endif

#ifdef _WIN32
std::string sjis(const std::string& utf8) {
  const int n = static_cast<int>(utf8.size());
  std::wstring wide(utf8.size(), L'\0');
  const int w = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), n, wide.data(), n);
  if (n > 0 && w == 0) throw std::runtime_error("not UTF-8: " + utf8);
  std::string out(utf8.size() * 2 + 16, '\0');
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
  out.resize(out.size() - out_left);
  return out;
}
#endif

std::string hex(const std::string& data) {
  std::string s;
  char b[4];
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
    if (c == '\n') s += '\r';
    s += c;
  }
  return s;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

#ifndef _WIN32
bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

TempDir::TempDir() {
  std::string tmpl = temp_root() + "/kwz-test-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path = tmpl;
}

TempDir::~TempDir() {
  const std::string cmd = "rm -rf '" + path + "'";
  if (std::system(cmd.c_str()) != 0) {
  }
}
#endif

}  // namespace kwz_test

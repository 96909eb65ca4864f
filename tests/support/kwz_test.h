// Helpers for tests that run the built kwz binary on real bytes.
#ifndef KWZ_TEST_H
#define KWZ_TEST_H

#include <string>
#include <vector>

#include "launch.h"

namespace kwz_test {

// The Shift JIS (CP932) bytes of a UTF-8 text, converted by the C library's
// iconv, independently of kwz's own tables.
std::string sjis(const std::string& utf8);

// "82 A0 0A": bytes in hexadecimal, for readable failure messages.
std::string hex(const std::string& bytes);

// Bytes from a list of values: bytes({0x82, 0xA0}).
std::string bytes(std::initializer_list<int> values);

// Replaces every "\n" with "\r\n", as kwz writes its line ends.
std::string crlf(const std::string& text);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);
bool exists(const std::string& path);

// A fresh directory, removed with its contents at the end of the scope.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

}  // namespace kwz_test

#endif

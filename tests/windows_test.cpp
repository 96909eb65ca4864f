// Windows only: kwz.exe as cmd.exe starts it.  Its command tail goes through
// the real start-up (Launch::tail, as cmd.exe hands it over), and its files
// are named in Shift JIS whatever the ANSI code page.
#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kwz_test.h"
#include "messages.h"

using namespace kwz_test;
namespace fs = std::filesystem;

namespace {

// A name typed here in UTF-8, as kwz sees it: Shift JIS.
std::string name(const std::string& utf8) { return sjis(utf8); }

// Makes a file, or a directory for a name ending in "/", in `d`.
void make(const TempDir& d, const std::string& utf8, const std::string& text = "") {
  const std::string path = d / name(utf8);
  fs::create_directories(file_path(path).parent_path());
  if (utf8.back() == '/')
    fs::create_directories(file_path(path));
  else
    write_file(path, text);
}

// Runs kwz in `d` with the command tail `tail` (UTF-8, as typed).
Result run_tail(const TempDir& d, const std::string& tail, const std::string& input = "") {
  Launch how{d.path};
  how.tail = tail;
  return run_kwz({}, input, how);
}

// What -ck writes for operands that each hold the line 漢: one report per
// operand, in order, or the open failure of the first that is missing.
std::string reports(const std::vector<std::string>& operands, const std::vector<bool>& there) {
  std::string out;
  for (std::size_t i = 0; i < operands.size(); ++i) {
    if (!there[i]) return out + crlf(msg::cannot_open(operands[i]));
    out += crlf(msg::at(operands[i], 1) + sjis("漢\n"));
  }
  return out;
}

void set_attributes(const std::string& path, DWORD attrs) {
  SetFileAttributesW(file_path(path).c_str(), attrs);
}

}  // namespace

// The start-up's table, each case in a directory that holds what a
// misreading would pick up.  Each operand holds 漢, so that -ck names it.
TEST(StartUp, SplitsTheCommandTailAndExpandsWildcardsAsDosDoes) {
  struct Case {
    std::string tail;                   // after "kwz -ck "
    std::vector<std::string> files;     // made first ("/" at the end: a directory)
    std::vector<std::string> operands;  // what kwz must get, in order
    std::vector<bool> there;            // which of them exist
    int status;
  };
  const std::vector<Case> cases = {
      {"a  b\tc", {"a", "b", "c"}, {"a", "b", "c"}, {true, true, true}, 0},
      {"\"a b\" 'c d' `e f`", {"a b", "c d", "e f"}, {"a b", "c d", "e f"}, {true, true, true}, 0},
      {"ab\"c d\"e", {"abc de"}, {"abc de"}, {true}, 0},
      {"\"it's\"", {"it's"}, {"it's"}, {true}, 0},
      {"x^\"y z", {"z"}, {"x\"y", "z"}, {false, true}, 22},
      {"\"a^\"b\"", {}, {"a\"b"}, {false}, 22},
      {"\"\"", {}, {""}, {false}, 2},
      {"\"a b", {"a b"}, {"a b"}, {true}, 0},
      {"a^", {"a^"}, {"a^"}, {true}, 0},
      {"^*.txt \"*.txt\"", {"a.txt"}, {"*.txt", "*.txt"}, {false, false}, 2},
      // 0x5B is the trail byte of ー: no wildcard, so the name stays as typed.
      {"データ.txt", {"データ.TXT"}, {"データ.txt"}, {true}, 0},
      {"sub\\*.txt",
       {"sub/b.txt", "sub/A.txt", "sub/old.txt/"},
       {"sub\\A.txt", "sub\\b.txt"},
       {true, true},
       0},
      {"*.none", {"a.txt"}, {"*.none"}, {false}, 2},
      {"\"My Docs\"\\*.txt", {"My Docs/a.txt"}, {"My Docs\\a.txt"}, {true}, 0},
      {"\"[draft]\"*.csv", {"[draft]1.csv", "d.csv"}, {"[draft]1.csv"}, {true}, 0},
      {"a^*b*", {"aXbY"}, {"a*b*"}, {false}, 2},
  };
  for (const Case& c : cases) {
    TempDir d;
    for (const std::string& f : c.files) make(d, f, f.back() == '/' ? "" : sjis("漢\n"));
    std::vector<std::string> operands;
    for (const std::string& o : c.operands) operands.push_back(name(o));
    const Result r = run_tail(d, "-ck " + c.tail);
    EXPECT_EQ(hex(r.out), hex(reports(operands, c.there))) << c.tail;
    EXPECT_EQ(r.status, c.status) << c.tail;
  }
}

TEST(StartUp, WildcardsMatchRegularFilesInByteOrder) {
  TempDir d;
  // Names whose second bytes are 0x5C (ソ, 表) and 0x5B (ー), a read-only
  // file, and what never matches: a folder, a hidden file.
  for (const char* f : {"b.txt", "B2.txt", "a.txt", "ソ.txt", "表.txt", "ー.txt", "r.txt"})
    make(d, f, sjis("漢\n"));
  make(d, "dir.txt/");
  make(d, "hidden.txt", sjis("漢\n"));
  set_attributes(d / "hidden.txt", FILE_ATTRIBUTE_HIDDEN);
  set_attributes(d / "r.txt", FILE_ATTRIBUTE_READONLY);
  const std::vector<std::string> sorted = {"B2.txt",       "a.txt",        "b.txt",       "r.txt",
                                           name("ー.txt"), name("ソ.txt"), name("表.txt")};
  const Result r = run_tail(d, "-ck *.txt");
  EXPECT_EQ(r.out, reports(sorted, std::vector<bool>(sorted.size(), true)));
  EXPECT_EQ(r.status, 0);
  // In a folder, with the folder part kept as typed; ? is one character.
  make(d, "表/ソ1.txt", sjis("漢\n"));
  make(d, "表/ソ22.txt", sjis("漢\n"));
  const Result sub = run_tail(d, "-ck 表/ソ?.txt");
  EXPECT_EQ(sub.out, reports({name("表/ソ1.txt")}, {true}));
  set_attributes(d / "r.txt", FILE_ATTRIBUTE_NORMAL);
}

// A character with no Shift JIS form becomes a ? that is no wildcard: the
// word is never expanded and names no file, even where a best-fit mapping
// would find one (café.txt read as cafe.txt).
TEST(StartUp, ACharacterBeyondShiftJisNeverMatchesAndOpensNothing) {
  TempDir d;
  write_file(d / "cafe.txt", sjis("漢\n"));
  {
    std::ofstream f(file_path(d.path) / L"caf\u00e9.txt", std::ios::binary);
    f << "x\n";
  }
  Result r = run_tail(d, "-ck café.txt");
  EXPECT_EQ(r.out, crlf(msg::cannot_open("caf?.txt")));
  EXPECT_EQ(r.status, 2);
  // Nor does such a name match a wildcard: café.txt is left out of c*.
  r = run_tail(d, "-ck c*.txt");
  EXPECT_EQ(r.out, reports({"cafe.txt"}, {true}));
  // ¥ would become the separator 0x5C under a best fit.
  r = run_tail(d, "-ck a¥cafe.txt");
  EXPECT_EQ(r.out, crlf(msg::cannot_open("a?cafe.txt")));
  EXPECT_EQ(r.status, 2);
}

// The streams are binary: kwz's own CR LF goes out once, and what it reads
// is not translated by the C runtime first.
TEST(Streams, AreBinary) {
  TempDir d;
  write_file(d / "in.txt",
             "a\r\nb\nc\x1a"
             "d\n");
  Result r = run_kwz({d / "in.txt"});
  EXPECT_EQ(hex(r.out), hex("a\r\nb\r\nc"));
  r = run_kwz({}, "x\r\ny\n");
  EXPECT_EQ(hex(r.out), hex("x\r\ny\r\n"));
  r = run_kwz({"-o=" + d / "out.txt", d / "in.txt"});
  EXPECT_EQ(hex(read_file(d / "out.txt")), hex("a\r\nb\r\nc"));
  EXPECT_EQ(run_kwz({"-h"}).out.size(), 957u);  // 939 bytes, 18 line ends as CR LF
}

TEST(Rewrite, InPlaceKeepsTheBackupAndLeavesNoWorkFile) {
  TempDir d;
  for (const char* f : {"memo.txt", "表.txt", "sub/ソ.csv"}) {
    const std::string path = d / name(f);
    fs::create_directories(file_path(path).parent_path());
    write_file(path, sjis("ｶﾞ\n"));
    Result r = run_kwz({"-e", "-o", path});
    EXPECT_EQ(r.status, 0) << f;
    EXPECT_EQ(hex(read_file(path)), hex(crlf(sjis("ガ\n")))) << f;
    std::string base = path.substr(0, path.rfind('.'));
    EXPECT_EQ(hex(read_file(base + ".bak")), hex(sjis("ｶﾞ\n"))) << f;
    EXPECT_FALSE(exists(base + ".TMP")) << f;
    // Again: the once-converted text is the backup now.
    r = run_kwz({"-e", "-o", path});
    EXPECT_EQ(hex(read_file(base + ".bak")), hex(crlf(sjis("ガ\n")))) << f;
  }
  // Windows drops a trailing dot: "note." is the file note, as when it is read.
  write_file(d / "note", sjis("ｶﾞ\n"));
  EXPECT_EQ(run_kwz({"-e", "-o", "note."}, "", Launch{d.path}).status, 0);
  EXPECT_EQ(hex(read_file(d / "note")), hex(crlf(sjis("ガ\n"))));
  EXPECT_EQ(hex(read_file(d / "note.bak")), hex(sjis("ｶﾞ\n")));
  // A stale work file (no run holds it) is removed.
  write_file(d / "memo.TMP", "stale");
  EXPECT_EQ(run_kwz({"-o", "memo.txt"}, "", Launch{d.path}).status, 0);
  EXPECT_FALSE(exists(d / "memo.TMP"));
}

// Backslashes and a drive's colon are separators here: the dots before them
// do not count.  The test's folder is on drive C:, so "C:x" is x there.
TEST(Rewrite, WorkAndBackupNamesBesideTheOperand) {
  struct Case {
    std::string operand, file, work, backup;  // UTF-8; the last three in the folder
  };
  const std::vector<Case> cases = {
      {"b", "b", "b.TMP", "b.bak"},
      {"x.tar.gz", "x.tar.gz", "x.tar.TMP", "x.tar.bak"},
      {"dir.d\\file", "dir.d/file", "dir.d/file.TMP", "dir.d/file.bak"},
      {"表.d\\メモ", "表.d/メモ", "表.d/メモ.TMP", "表.d/メモ.bak"},
      {"sub.x/ソ.txt", "sub.x/ソ.txt", "sub.x/ソ.TMP", "sub.x/ソ.bak"},
      {"C:drive.txt", "drive.txt", "drive.TMP", "drive.bak"},
  };
  for (const Case& c : cases) {
    TempDir d;
    make(d, c.file, sjis("ｶﾞ\n"));
    const Result r = run_kwz({"-e", "-o", name(c.operand)}, "", Launch{d.path});
    EXPECT_EQ(r.status, 0) << c.operand << ": " << hex(r.out);
    EXPECT_EQ(hex(read_file(d / name(c.file))), hex(crlf(sjis("ガ\n")))) << c.operand;
    ASSERT_TRUE(exists(d / name(c.backup))) << c.operand;
    EXPECT_EQ(hex(read_file(d / name(c.backup))), hex(sjis("ｶﾞ\n"))) << c.operand;
    EXPECT_FALSE(exists(d / name(c.work))) << c.operand;
  }
}

TEST(Rewrite, RefusesWhatWindowsCannotReplace) {
  TempDir d;
  const std::string text = sjis("ｶﾞ\n");
  // Read-only: Windows would refuse to replace it, and its backup would be
  // read-only too.
  write_file(d / "ro.txt", text);
  set_attributes(d / "ro.txt", FILE_ATTRIBUTE_READONLY);
  Result r = run_kwz({"-e", "-o", "ro.txt"}, "", Launch{d.path});
  EXPECT_EQ(r.status, 13);
  EXPECT_EQ(r.out, crlf(msg::cannot_open("ro.txt")));
  EXPECT_EQ(read_file(d / "ro.txt"), text);
  EXPECT_FALSE(exists(d / "ro.bak"));
  EXPECT_FALSE(exists(d / "ro.TMP"));
  set_attributes(d / "ro.txt", FILE_ATTRIBUTE_NORMAL);

  // A work file that another process holds is in use, not stale.
  write_file(d / "busy.txt", text);
  const HANDLE held = CreateFileW(file_path(d / "busy.TMP").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                  nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  r = run_kwz({"-e", "-o", "busy.txt"}, "", Launch{d.path});
  CloseHandle(held);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, crlf(msg::work_in_use("busy.txt")));
  EXPECT_EQ(read_file(d / "busy.txt"), text);

  // An operand that another process holds open cannot be replaced: the
  // rename fails, the operand keeps its text, the backup and the work file
  // hold the old and the new.
  write_file(d / "open.txt", text);
  const HANDLE reader =
      CreateFileW(file_path(d / "open.txt").c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  r = run_kwz({"-e", "-o", "open.txt"}, "", Launch{d.path});
  CloseHandle(reader);
  EXPECT_EQ(r.status, 13);
  EXPECT_EQ(r.out, crlf(msg::cannot_rename("open.TMP", "open.txt")));
  EXPECT_EQ(read_file(d / "open.txt"), text);
  EXPECT_EQ(read_file(d / "open.bak"), text);
  EXPECT_EQ(hex(read_file(d / "open.TMP")), hex(crlf(sjis("ガ\n"))));

  // A folder at the work name stays, as on POSIX, which cannot unlink one.
  write_file(d / "w.txt", text);
  make(d, "w.TMP/");
  r = run_kwz({"-o", "w.txt"}, "", Launch{d.path});
  EXPECT_EQ(r.status, 21);
  EXPECT_EQ(r.out, crlf(msg::cannot_open("w.TMP")));

  // A directory is no regular file; its own work or backup name, in either
  // case, is refused.
  make(d, "dir.txt/");
  r = run_kwz({"-o", "dir.txt"}, "", Launch{d.path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, crlf(msg::not_a_regular_file("dir.txt")));
  for (const char* own : {"x.TMP", "x.tmp", "x.BAK"}) {
    write_file(d / own, text);
    r = run_kwz({"-o", own}, "", Launch{d.path});
    EXPECT_EQ(r.status, 1) << own;
    EXPECT_EQ(r.out, crlf(msg::own_work_or_backup(own))) << own;
    EXPECT_EQ(read_file(d / own), text) << own;
    fs::remove(file_path(d / own));
  }
}

// The statuses are the POSIX build's for the same failure.
TEST(Statuses, AreThePosixNumbers) {
  TempDir d;
  write_file(d / "file.txt", "x\n");
  make(d, "dir/");
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const std::vector<Case> cases = {
      {{"missing.txt"}, 2},
      {{"nodir\\a.txt"}, 2},
      {{"file.txt\\a.txt"}, 20},
      {{"-o=dir"}, 21},
      {{"-o=a<b"}, 22},
      {{std::string(300, 'x') + ".txt"}, 36},
      {{"-o=" + std::string(300, 'x')}, 36},
      {{"dir"}, 1},  // a directory reads as an input error, as on POSIX
  };
  for (const Case& c : cases) {
    const Result r = run_kwz(c.args, "", Launch{d.path});
    EXPECT_EQ(r.status, c.status) << c.args[0];
  }
  // A file that another process holds without sharing it is denied.
  const HANDLE held = CreateFileW(file_path(d / "file.txt").c_str(), GENERIC_READ, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(run_kwz({"file.txt"}, "", Launch{d.path}).status, 13);
  CloseHandle(held);
}

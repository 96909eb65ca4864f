// -o without a path: the rewrite in place with a backup, run through the
// binary on real files, with every failure provoked for real.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "kwz_test.h"
#include "messages.h"

using namespace kwz_test;

namespace {

// Text whose conversion without options does not depend on any conversion
// rule: it is copied, with CR LF line ends.
const std::string TEXT = "first line\nsecond line\n";
const std::string CONVERTED = crlf(TEXT);
const std::string OLD_BACKUP = "an old backup\n";

Result kwz_in(const TempDir& d, const std::vector<std::string>& args) {
  return run_kwz(args, "", {d.path, "", ""});
}

struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

unsigned mode_of(const std::string& path) { return stat_of(path).st_mode & 07777; }

// Everything under `dir`: name -> what stands there (kind, permissions,
// inode and content), so that "untouched" can be checked whole.
void collect(const std::string& dir, const std::string& prefix,
             std::map<std::string, std::string>* out) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    const struct stat st = stat_of(path);
    std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_ino) + " " +
                       std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " ";
    if (S_ISREG(st.st_mode)) {
      what += read_file(path);
    } else if (S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = readlink(path.c_str(), target, sizeof target);
      what += std::string(target, n > 0 ? n : 0);
    } else if (S_ISDIR(st.st_mode)) {
      collect(path, prefix + name + "/", out);
    }
    (*out)[prefix + name] = what;
  }
  closedir(d);
}

std::map<std::string, std::string> state(const TempDir& d) {
  std::map<std::string, std::string> m;
  collect(d.path, "", &m);
  return m;
}

// Runs kwz in `d` as `how` says.
Result run_as(const TempDir& d, const std::vector<std::string>& args, Launch how) {
  how.cwd = d.path;
  return run_kwz(args, "", how);
}

Launch limited(Limit limit, unsigned long long value) {
  Launch how;
  how.limit = limit;
  how.limit_value = value;
  return how;
}

// kwz -o `operand` in `d`, at the lowest priority, its standard output into
// `out_path`.
Child start_slow(const TempDir& d, const std::string& operand, const std::string& out_path) {
  Launch how{d.path, "", out_path};
  how.slow = true;
  return start_kwz({"-o", operand}, how);
}

// Waits until `ready` holds while kwz runs.  False when kwz ended first.
bool wait_until(Child& kwz, const std::function<bool()>& ready, int* status) {
  for (;;) {
    if (ready()) return true;
    if (has_ended(kwz, status)) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

off_t size_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Many megabytes of plain lines: long enough to stop kwz in the middle.
std::string big_text() {
  std::string s;
  const std::string line = "0123456789 the quick brown fox jumps over the lazy dog\n";
  while (s.size() < (64u << 20)) s += line;
  return s;
}

// ---------------------------------------------------------------------------

TEST(InPlace, RewritesAndKeepsTheBackupOneGenerationDeep) {
  TempDir d;
  write_file(d / "a.txt", TEXT);
  write_file(d / "a.bak", OLD_BACKUP);
  Result r = kwz_in(d, {"-o", "a.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(d / "a.txt"), CONVERTED);
  EXPECT_EQ(read_file(d / "a.bak"), TEXT);
  EXPECT_FALSE(exists(d / "a.TMP"));

  // The second run makes the once-converted text the backup.
  r = kwz_in(d, {"-o=", "a.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(d / "a.txt"), CONVERTED);
  EXPECT_EQ(read_file(d / "a.bak"), CONVERTED);
  EXPECT_EQ(state(d).size(), 2u);
}

// The work name is seen through the failure to make it (a directory planted
// there); the backup name through a completed rewrite.
TEST(InPlace, WorkAndBackupNames) {
  struct Case {
    std::string operand, work, backup, dir;
  };
  const std::vector<Case> cases = {
      {"a.txt", "a.TMP", "a.bak", ""},
      {"b", "b.TMP", "b.bak", ""},
      {"memo.", "memo.TMP", "memo.bak", ""},
      {"x.tar.gz", "x.tar.TMP", "x.tar.bak", ""},
      {".profile", ".TMP", ".bak", ""},
      {"dir.d/file", "dir.d/file.TMP", "dir.d/file.bak", "dir.d"},
      // Here a backslash and a colon are bytes of a name, but kwz still takes
      // them as separators: the dot before them does not count.
      {"dir.d\\file", "dir.d\\file.TMP", "dir.d\\file.bak", ""},
      {"a.b:file", "a.b:file.TMP", "a.b:file.bak", ""},
      // 0x5C as the second byte of 表 is no separator.
      {sjis("表.txt"), sjis("表.TMP"), sjis("表.bak"), ""},
      {sjis("データ.表"), sjis("データ.TMP"), sjis("データ.bak"), ""},
      {sjis("表.d/メモ"), sjis("表.d/メモ.TMP"), sjis("表.d/メモ.bak"), sjis("表.d")},
      // UTF-8: あ ends in 0x82, a lead byte, which must not swallow the "/".
      {"v1.0あ/memo", "v1.0あ/memo.TMP", "v1.0あ/memo.bak", "v1.0あ"},
  };
  for (const Case& c : cases) {
    TempDir d;
    if (!c.dir.empty()) {
      ASSERT_EQ(mkdir((d / c.dir).c_str(), 0755), 0);
    }
    write_file(d / c.operand, TEXT);
    ASSERT_EQ(mkdir((d / c.work).c_str(), 0755), 0);
    Result r = kwz_in(d, {"-o", c.operand});
    EXPECT_EQ(r.status, EISDIR) << c.operand;
    EXPECT_EQ(hex(r.out), hex(crlf(msg::cannot_open(c.work)))) << c.operand;
    EXPECT_EQ(read_file(d / c.operand), TEXT) << c.operand;
    ASSERT_EQ(rmdir((d / c.work).c_str()), 0);

    r = kwz_in(d, {"-o", c.operand});
    EXPECT_EQ(r.status, 0) << c.operand;
    EXPECT_EQ(read_file(d / c.operand), CONVERTED) << c.operand;
    ASSERT_TRUE(exists(d / c.backup)) << c.operand;
    EXPECT_EQ(read_file(d / c.backup), TEXT) << c.operand;
    EXPECT_EQ(state(d).size(), c.dir.empty() ? 2u : 3u) << c.operand << ": nothing else made";
  }
}

// Operand names far longer than a few hundred bytes, up to where the system
// takes no longer work name.  Paths this long are reached step by step.
TEST(InPlace, NamesUpToTheSystemsLimit) {
  TempDir d;
  const std::string component(250, 'd');
  std::string dir;
  int fd = open(d.path.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < 16; ++i) {
    ASSERT_EQ(mkdirat(fd, component.c_str(), 0755), 0);
    const int next = openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
    ASSERT_GE(fd, 0);
    dir += component + "/";
  }
  const auto put = [&](const std::string& name) {
    const int f = openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(write(f, TEXT.data(), TEXT.size()), static_cast<ssize_t>(TEXT.size()));
    close(f);
  };
  const auto get = [&](const std::string& name) {
    std::string s(100, '\0');
    const int f = openat(fd, name.c_str(), O_RDONLY);
    if (f < 0) return std::string("(none)");
    s.resize(static_cast<std::size_t>(std::max<ssize_t>(read(f, &s[0], s.size()), 0)));
    close(f);
    return s;
  };
  // Paths of up to 4,095 bytes: the work name of `fits` has exactly that many.
  const std::string fits(4091 - dir.size(), 'f');
  const std::string too_long(fits.size() + 1, 'g');
  put(fits);
  put(too_long);

  Result r = kwz_in(d, {"-o", dir + fits});
  EXPECT_EQ(r.status, 0) << hex(r.out);
  EXPECT_EQ(get(fits), CONVERTED);
  EXPECT_EQ(get(fits + ".bak"), TEXT);

  r = kwz_in(d, {"-o", dir + too_long});
  EXPECT_EQ(r.status, ENAMETOOLONG);
  EXPECT_EQ(hex(r.out), hex(crlf(msg::cannot_open(dir + too_long + ".TMP"))));
  EXPECT_EQ(get(too_long), TEXT);
  EXPECT_EQ(get(too_long + ".TMP"), "(none)");
  close(fd);
}

TEST(InPlace, EachOperandIsFinishedBeforeTheNextIsOpened) {
  TempDir d;
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) write_file(d / name, TEXT);
  Result r = kwz_in(d, {"-o", "a.txt", "b.txt"});
  EXPECT_EQ(r.status, 0);
  for (const char* name : {"a.txt", "b.txt"}) EXPECT_EQ(read_file(d / name), CONVERTED);
  EXPECT_EQ(read_file(d / "a.bak"), TEXT);
  EXPECT_EQ(read_file(d / "b.bak"), TEXT);

  write_file(d / "a.txt", TEXT);
  const auto c_before = state(d)["c.txt"];
  r = kwz_in(d, {"a.txt", "missing.txt", "c.txt", "-o"});
  EXPECT_EQ(r.status, ENOENT);
  EXPECT_EQ(hex(r.out), hex(crlf(msg::cannot_open("missing.txt"))));
  EXPECT_EQ(read_file(d / "a.txt"), CONVERTED) << "a.txt is finished, renames included";
  EXPECT_EQ(read_file(d / "a.bak"), TEXT);
  EXPECT_FALSE(exists(d / "missing.TMP"));
  EXPECT_EQ(state(d)["c.txt"], c_before) << "c.txt is never opened";
  EXPECT_FALSE(exists(d / "c.TMP"));
  EXPECT_FALSE(exists(d / "c.bak"));
}

TEST(InPlace, WithoutOperandsFiltersStandardInput) {
  TempDir d;
  const Result r = run_kwz({"-o"}, TEXT, {d.path, "", ""});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, CONVERTED);
  EXPECT_TRUE(state(d).empty());
}

TEST(InPlace, KeepsPermissionsAndOwner) {
  for (const unsigned mode : {0600u, 0640u, 0644u, 0666u, 0400u, 0604u}) {
    TempDir d;
    write_file(d / "a.txt", TEXT);
    ASSERT_EQ(chmod((d / "a.txt").c_str(), mode), 0);
    const bool root = geteuid() == 0;
    if (root) {
      ASSERT_EQ(chown((d / "a.txt").c_str(), 1234, 5678), 0);
    }
    const Result r = kwz_in(d, {"-o", "a.txt"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(read_file(d / "a.txt"), CONVERTED);
    EXPECT_EQ(mode_of(d / "a.txt"), mode) << std::oct << mode;
    EXPECT_EQ(mode_of(d / "a.bak"), mode) << std::oct << mode;
    if (root) {
      EXPECT_EQ(stat_of(d / "a.txt").st_uid, 1234u);
      EXPECT_EQ(stat_of(d / "a.txt").st_gid, 5678u);
    }
  }
}

// A user who cannot give the rewritten file the operand's group gets no group
// permissions on it: they would open the text to the user's own group.
TEST(InPlace, GroupBitsGoWhenTheGroupCannotBeKept) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to set up another user's files";
  TempDir d;
  ASSERT_EQ(chown(d.path.c_str(), 65534, 65534), 0);
  write_file(d / "a.txt", TEXT);
  ASSERT_EQ(chown((d / "a.txt").c_str(), 65534, 5678), 0);
  ASSERT_EQ(chmod((d / "a.txt").c_str(), 0640), 0);
  const std::string unreachable = nobody_cannot_run_in(d.path);
  if (!unreachable.empty()) GTEST_SKIP() << unreachable;
  Launch nobody;
  nobody.as_nobody = true;
  const Result r = run_as(d, {"-o", "a.txt"}, nobody);
  ASSERT_EQ(r.status, 0) << hex(r.out);
  EXPECT_EQ(read_file(d / "a.txt"), CONVERTED);
  EXPECT_EQ(stat_of(d / "a.txt").st_gid, 65534u);
  EXPECT_EQ(mode_of(d / "a.txt"), 0600u);
  EXPECT_EQ(stat_of(d / "a.bak").st_gid, 5678u);
}

TEST(InPlace, LinksAtTheWorkNameAreNotFollowed) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> plant;
  };
  const std::vector<Case> cases = {
      {"symbolic link", [](const TempDir& d) { symlink("victim.txt", (d / "a.TMP").c_str()); }},
      {"hard link",
       [](const TempDir& d) { link((d / "victim.txt").c_str(), (d / "a.TMP").c_str()); }},
      {"dangling symbolic link",
       [](const TempDir& d) { symlink("created.txt", (d / "a.TMP").c_str()); }},
  };
  for (const Case& c : cases) {
    TempDir d;
    write_file(d / "a.txt", TEXT);
    write_file(d / "victim.txt", "precious\n");
    c.plant(d);
    ASSERT_TRUE(exists(d / "a.TMP")) << c.what;
    const std::string victim_before = state(d)["victim.txt"];
    const Result r = kwz_in(d, {"-o", "a.txt"});
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(read_file(d / "a.txt"), CONVERTED) << c.what;
    EXPECT_EQ(read_file(d / "a.bak"), TEXT) << c.what;
    EXPECT_EQ(read_file(d / "victim.txt"), "precious\n") << c.what;
    EXPECT_EQ(stat_of(d / "victim.txt").st_nlink, 1u) << c.what;
    EXPECT_FALSE(exists(d / "created.txt")) << c.what;
    EXPECT_FALSE(exists(d / "a.TMP")) << c.what;
    EXPECT_EQ(state(d)["victim.txt"], victim_before) << c.what;
  }
}

// An operand whose own work or backup name reaches the same file would be
// emptied or deleted by the steps of the rewrite: it is refused before
// anything is written.  b.txt, before it, is finished.
TEST(InPlace, RefusesAnOperandThatIsItsOwnWorkOrBackupFile) {
  struct Case {
    const char* what;
    std::string operand;
    std::function<void(const TempDir&)> setup;
  };
  const auto file = [](const char* name) {
    return [name](const TempDir& d) { write_file(d / name, TEXT); };
  };
  const std::vector<Case> cases = {
      {"its own work name", "a.TMP", file("a.TMP")},
      {"its own backup name", "a.bak", file("a.bak")},
      {"a hard link at the work name", "a.txt",
       [](const TempDir& d) {
         write_file(d / "a.txt", TEXT);
         link((d / "a.txt").c_str(), (d / "a.TMP").c_str());
       }},
      {"a symbolic link at the backup name", "a.txt",
       [](const TempDir& d) {
         write_file(d / "a.txt", TEXT);
         symlink("a.txt", (d / "a.bak").c_str());
       }},
      {"the operand a link to its backup", "a.txt",
       [](const TempDir& d) {
         write_file(d / "a.bak", TEXT);
         symlink("a.bak", (d / "a.txt").c_str());
       }},
  };
  for (const Case& c : cases) {
    TempDir d;
    write_file(d / "b.txt", TEXT);
    c.setup(d);
    auto before = state(d);
    const Result r = kwz_in(d, {"-o", "b.txt", c.operand});
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(hex(r.out), hex(crlf(msg::own_work_or_backup(c.operand)))) << c.what;
    EXPECT_EQ(read_file(d / "b.txt"), CONVERTED) << c.what;
    EXPECT_EQ(read_file(d / "b.bak"), TEXT) << c.what;
    auto after = state(d);
    for (const char* b : {"b.txt", "b.bak"}) before.erase(b), after.erase(b);
    EXPECT_EQ(after, before) << c.what << ": untouched";
  }
}

// notes.tmp and b.BAK differ from their work and backup names (notes.TMP,
// b.bak) in case only.  Where nothing stands at those names the file system
// tells case, so they are other entries: both are rewritten.  Where an entry
// stands there, it may be the file itself on one that does not tell case
// (whose file identities need not show it either): refused, untouched.
TEST(InPlace, NamesThatDifferFromTheWorkOrBackupNameInCaseOnly) {
  for (const std::string& operand : {std::string("notes.tmp"), std::string("b.BAK")}) {
    TempDir d;
    write_file(d / operand, TEXT);
    const std::string stem = operand.substr(0, operand.size() - 3);
    Result r = kwz_in(d, {"-o", operand});
    EXPECT_EQ(r.status, 0) << operand << ": " << hex(r.out);
    EXPECT_EQ(read_file(d / operand), CONVERTED) << operand;
    ASSERT_TRUE(exists(d / (stem + "bak"))) << operand;
    EXPECT_EQ(read_file(d / (stem + "bak")), TEXT) << operand;

    const std::string other_case = stem + (operand == "notes.tmp" ? "TMP" : "bak");
    write_file(d / other_case, "another file\n");
    const auto before = state(d);
    r = kwz_in(d, {"-o", operand});
    EXPECT_EQ(r.status, 1) << operand;
    EXPECT_EQ(hex(r.out), hex(crlf(msg::own_work_or_backup(operand)))) << operand;
    EXPECT_EQ(state(d), before) << operand;
  }
}

TEST(InPlace, RefusesWhatIsNotARegularFile) {
  TempDir d;
  ASSERT_EQ(mkdir((d / "d.d").c_str(), 0755), 0);
  std::vector<std::string> operands = {"d.d"};
  // A device node of our own, where we may make one.  No driver ever has the
  // number 0, so opening it fails (ENXIO): refused, it was not opened.
  if (mknod((d / "dev").c_str(), S_IFCHR | 0666, makedev(0, 0)) == 0) operands.push_back("dev");
  for (const std::string& operand : operands) {
    const auto before = state(d);
    const Result r = kwz_in(d, {"-o", operand});
    EXPECT_EQ(r.status, 1) << operand;
    EXPECT_EQ(hex(r.out), hex(crlf(msg::not_a_regular_file(operand)))) << operand;
    EXPECT_EQ(state(d), before) << operand << ": nothing made, nothing moved";
  }
}

TEST(InPlace, InspectionChangesNoFile) {
  TempDir d;
  write_file(d / "a.txt", sjis("表\n"));
  write_file(d / "a.bak", OLD_BACKUP);
  write_file(d / "a.TMP", "someone's file\n");
  const auto before = state(d);
  for (const char* option : {"-cy", "-ck"}) {
    const Result r = kwz_in(d, {option, "-o", "a.txt"});
    EXPECT_EQ(r.status, 0) << option;
    EXPECT_NE(r.out.find("a.txt 1 : "), std::string::npos) << option << ": " << hex(r.out);
    EXPECT_EQ(state(d), before) << option;
  }
}

// ---------------------------------------------------------------------------
// The rows of the failure table, each provoked for real.

struct FailureRow : ::testing::Test {
  TempDir d;
  void SetUp() override {
    write_file(d / "a.txt", TEXT);
    write_file(d / "a.bak", OLD_BACKUP);
  }
};

TEST_F(FailureRow, WorkFileCannotBeMade) {
  struct Case {
    const char* what;
    std::function<void()> obstacle;
    Launch how;
    int status;
  };
  const std::vector<Case> cases = {
      {"an empty directory at the work name",
       [&] { mkdir((d / "a.TMP").c_str(), 0755); },
       {},
       EISDIR},
      {"a directory with content at the work name",
       [&] {
         mkdir((d / "a.TMP").c_str(), 0755);
         write_file(d / "a.TMP/inside", "x");
       },
       {},
       EISDIR},
      // Standard input, output and error, the directory, the operand and the
      // new work file use six descriptors: none is left to look at the stale
      // work file in the way.
      {"no descriptor left to look at a stale work file",
       [&] { write_file(d / "a.TMP", "stale\n"); }, limited(Limit::OPEN_FILES, 6), EMFILE},
  };
  for (const Case& c : cases) {
    c.obstacle();
    const auto before = state(d);
    const Result r = run_as(d, {"-o", "a.txt"}, c.how);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(hex(r.out), hex(crlf(msg::cannot_open("a.TMP")))) << c.what;
    EXPECT_EQ(state(d), before) << c.what << ": the operand and its backup are untouched";
    std::filesystem::remove_all(d / "a.TMP");
  }
}

TEST_F(FailureRow, WorkNameTooLong) {
  const std::string operand(252, 'n');  // the work name gets 256 bytes
  write_file(d / operand, TEXT);
  const auto before = state(d);
  const Result r = kwz_in(d, {"-o", operand});
  EXPECT_EQ(r.status, ENAMETOOLONG);
  EXPECT_EQ(hex(r.out), hex(crlf(msg::cannot_open(operand + ".TMP"))));
  EXPECT_EQ(state(d), before);
}

// Under a file-size limit the writes to the work file fail for real: during
// the filter when the text exceeds one output block, else when the work file
// is closed.  Either way nothing is renamed and the old backup stays.
TEST_F(FailureRow, OutputErrorWhileFilteringOrClosing) {
  struct Case {
    const char* what;
    std::size_t lines;
    unsigned long long limit;
  };
  for (const Case& c :
       {Case{"while filtering", 40000, 64 * 1024}, Case{"on closing the work file", 200, 1024}}) {
    std::string text;
    for (std::size_t i = 0; i < c.lines; ++i)
      text += "some text on line " + std::to_string(i) + "\n";
    write_file(d / "a.txt", text);
    auto before = state(d);
    const Result r = run_as(d, {"-o", "a.txt"}, limited(Limit::FILE_SIZE, c.limit));
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(hex(r.out), hex(crlf(msg::output_error()))) << c.what;
    auto after = state(d);
    ASSERT_TRUE(after.count("a.TMP")) << c.what;
    EXPECT_EQ(read_file(d / "a.TMP"), crlf(text).substr(0, c.limit))
        << c.what << ": the work file holds what was written";
    after.erase("a.TMP");
    EXPECT_EQ(after, before) << c.what << ": the operand and its backup are untouched";
    unlink((d / "a.TMP").c_str());
  }
}

// /proc/self/mem is a regular file that kwz can open but not read from the
// start: an input error in the middle of a rewrite.
TEST_F(FailureRow, InputErrorWhileFiltering) {
  ASSERT_EQ(symlink("/proc/self/mem", (d / "mem.txt").c_str()), 0);
  write_file(d / "mem.bak", OLD_BACKUP);
  auto before = state(d);
  const Result r = kwz_in(d, {"-o", "mem.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(hex(r.out), hex(crlf(msg::input_error())));
  auto after = state(d);
  ASSERT_TRUE(after.count("mem.TMP"));
  EXPECT_EQ(read_file(d / "mem.TMP"), "");
  EXPECT_EQ(mode_of(d / "mem.TMP"), 0600u);
  after.erase("mem.TMP");
  EXPECT_EQ(after, before);
}

TEST_F(FailureRow, RenamingTheOperandToTheBackupFails) {
  ASSERT_EQ(unlink((d / "a.bak").c_str()), 0);
  ASSERT_EQ(mkdir((d / "a.bak").c_str(), 0755), 0);
  write_file(d / "a.bak/kept", OLD_BACKUP);
  auto before = state(d);
  const Result r = kwz_in(d, {"-o", "a.txt"});
  EXPECT_EQ(r.status, EISDIR);
  EXPECT_EQ(hex(r.out), hex(crlf(msg::cannot_rename("a.txt", "a.bak"))));
  auto after = state(d);
  ASSERT_TRUE(after.count("a.TMP"));
  EXPECT_EQ(read_file(d / "a.TMP"), CONVERTED) << "the converted text is in the work file";
  after.erase("a.TMP");
  EXPECT_EQ(after, before) << "the operand is untouched (a directory is no file to delete)";
}

// Nothing in a directory stops the second rename once the backup is made, so
// the obstacle comes from outside: kwz is stopped in the middle of a large
// rewrite and its work file taken away (a hard link keeps it to look at).
// The backup is a second name of the operand, so the operand keeps its name.
TEST_F(FailureRow, RenamingTheWorkFileToTheOperandFails) {
  const std::string text = big_text();
  write_file(d / "a.txt", text);
  TempDir io;
  Child kwz = start_slow(d, "a.txt", io / "stdout");
  int status = 0;
  if (!wait_until(
          kwz, [&] { return size_of(d / "a.TMP") > 0; }, &status))
    GTEST_SKIP() << "kwz finished (status " << status << ") before it could be stopped";
  ASSERT_TRUE(stop_kwz(kwz));
  if (link((d / "a.TMP").c_str(), (d / "kept").c_str()) != 0) {
    resume_kwz(kwz);
    wait_kwz(kwz);
    GTEST_SKIP() << "kwz got past its renames before it could be stopped";
  }
  ASSERT_EQ(unlink((d / "a.TMP").c_str()), 0);
  ASSERT_TRUE(resume_kwz(kwz));
  EXPECT_EQ(wait_kwz(kwz).status, ENOENT);
  EXPECT_EQ(hex(read_file(io / "stdout")), hex(crlf(msg::cannot_rename("a.TMP", "a.txt"))));
  EXPECT_TRUE(read_file(d / "a.txt") == text) << "the operand keeps its name and content";
  EXPECT_TRUE(read_file(d / "a.bak") == text) << "the previous content is the backup";
  EXPECT_TRUE(read_file(d / "kept") == crlf(text)) << "the converted text, whole";
}

// Killed in the middle of a rewrite, kwz leaves the operand and its backup as
// they were; the work file, private all along, holds part of the text, and the
// next run starts afresh.
TEST_F(FailureRow, KilledInTheMiddleOfARewrite) {
  const std::string text = big_text();
  const std::string converted = crlf(text);
  write_file(d / "a.txt", text);
  ASSERT_EQ(chmod((d / "a.txt").c_str(), 0644), 0);
  auto before = state(d);
  TempDir io;
  Child kwz = start_slow(d, "a.txt", io / "stdout");
  int status = 0;
  if (!wait_until(
          kwz, [&] { return size_of(d / "a.TMP") >= (1 << 20); }, &status))
    GTEST_SKIP() << "kwz finished (status " << status << ") before it could be stopped";
  ASSERT_TRUE(stop_kwz(kwz));
  // Stopped with part of the text written: still in the filter, before the
  // last flush and the renames.
  const off_t written = size_of(d / "a.TMP");
  if (written < 0 || static_cast<std::size_t>(written) >= converted.size()) {
    resume_kwz(kwz);
    wait_kwz(kwz);
    GTEST_SKIP() << "kwz had written everything before it could be stopped";
  }
  EXPECT_EQ(mode_of(d / "a.TMP"), 0600u) << "the work file is private while it is written";
  ASSERT_TRUE(kill_kwz(kwz));
  EXPECT_EQ(wait_kwz(kwz).status, KILLED);

  auto after = state(d);
  ASSERT_TRUE(after.count("a.TMP"));
  const std::string part = read_file(d / "a.TMP");
  EXPECT_GE(part.size(), 1u << 20);
  EXPECT_LT(part.size(), converted.size());
  EXPECT_TRUE(converted.compare(0, part.size(), part) == 0) << "a prefix of the converted text";
  after.erase("a.TMP");
  EXPECT_TRUE(after == before) << "the operand and its backup are untouched";

  const Result r = kwz_in(d, {"-o", "a.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(read_file(d / "a.txt") == converted);
  EXPECT_TRUE(read_file(d / "a.bak") == text);
  EXPECT_EQ(mode_of(d / "a.txt"), 0644u);
}

}  // namespace

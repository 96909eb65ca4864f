// -o without a path against mistakes and other processes: operands that
// clash, runs at the same time, attributes kept without widening access,
// files that are not regular, closed standard descriptors, a full disk.
// Through the binary, on real files.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include "kwz_test.h"
#include "messages.h"
#include "trace_posix.h"

using namespace kwz_test;
namespace fs = std::filesystem;

namespace {

const std::string TEXT = "first line\nsecond line\n";

Result kwz_in(const TempDir& d, const std::vector<std::string>& args) {
  return run_kwz(args, "", Launch{d.path});
}

// Everything under `dir`: name -> kind, permissions, inode, owner and
// content, so that "nothing changed" is checked whole.
std::map<std::string, std::string> state(const std::string& dir) {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    lstat(e.path().c_str(), &st);
    std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_ino) + " " +
                       std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
    if (e.is_symlink())
      what += " -> " + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file())
      what += " " + read_file(e.path());
    m[fs::relative(e.path(), dir).string()] = what;
  }
  return m;
}

// Runs `command` in a shell in `dir`: for what the launcher cannot do
// (closing standard descriptors, a private mount namespace).
int shell_in(const TempDir& d, const std::string& command) {
  const std::string line = "cd '" + d.path + "' && " + command;
  const int st = std::system(line.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// kwz for a shell, after the emulator that runs it where there is one.
const std::string KWZ = kwz_shell_words();

// ---------------------------------------------------------------------------
// Operands that clash: refused before anything is opened for writing.

TEST(Clash, RefusedBeforeAnythingChanges) {
  struct Case {
    const char* what;
    std::vector<std::string> operands;
    std::string named;  // the operand the message names
    std::function<void(const TempDir&)> setup;
  };
  const auto none = [](const TempDir&) {};
  const std::vector<Case> cases = {
      {"one backup for two", {"x.c", "x.h"}, "x.h", none},
      {"one backup, letters folded", {"X.c", "x.h"}, "x.h", none},
      {"one backup through another path", {"sub/../x.c", "x.h"}, "x.h", none},
      {"the same file twice", {"a.txt", "./a.txt"}, "./a.txt", none},
      {"the same file through a hard link",
       {"a.txt", "hard.txt"},
       "hard.txt",
       [](const TempDir& d) { link((d / "a.txt").c_str(), (d / "hard.txt").c_str()); }},
      {"the same file through a symbolic link",
       {"sym.txt", "a.txt"},
       "a.txt",
       [](const TempDir& d) { symlink("a.txt", (d / "sym.txt").c_str()); }},
      {"an operand that is the work file of one before", {"a.txt", "a.TMP"}, "a.TMP", none},
      {"an operand that is the backup of one before", {"a.txt", "a.bak"}, "a.bak", none},
      {"an operand whose backup is one before", {"a.bak", "a.txt"}, "a.txt", none},
      {"an operand whose work name is one before", {"a.TMP", "a.txt"}, "a.txt", none},
      // A link reaches a.bak or a.TMP, which a.txt's rewrite removes or
      // replaces: the linked text would be lost, or read from a.txt's.
      {"an operand whose backup is one before, through a link",
       {"notes.txt", "a.txt"},
       "a.txt",
       [](const TempDir& d) { symlink("a.bak", (d / "notes.txt").c_str()); }},
      {"an operand that is the backup of one before, through a link",
       {"a.txt", "notes.txt"},
       "notes.txt",
       [](const TempDir& d) { symlink("a.bak", (d / "notes.txt").c_str()); }},
      {"an operand that is the work file of one before, through a link",
       {"a.txt", "notes.txt"},
       "notes.txt",
       [](const TempDir& d) { symlink("a.TMP", (d / "notes.txt").c_str()); }},
      {"the clash after operands that do not clash", {"b.txt", "x.c", "c.txt", "x.h"}, "x.h", none},
  };
  for (const Case& c : cases) {
    TempDir d;
    ASSERT_EQ(mkdir((d / "sub").c_str(), 0755), 0);
    for (const char* name : {"x.c", "X.c", "x.h", "a.txt", "a.TMP", "a.bak", "b.txt", "c.txt"})
      write_file(d / name, std::string(name) + "\n");
    c.setup(d);
    const auto before = state(d.path);
    std::vector<std::string> args = {"-o"};
    args.insert(args.end(), c.operands.begin(), c.operands.end());
    const Result r = kwz_in(d, args);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(hex(r.out), hex(crlf(msg::clash(c.named)))) << c.what;
    EXPECT_EQ(state(d.path), before) << c.what << ": nothing changed, not even the first";
  }
}

TEST(Clash, OperandsThatDoNotClashAreRewritten) {
  struct Case {
    const char* what;
    std::vector<std::string> operands;
    int status;
  };
  const std::vector<Case> cases = {
      {"different names", {"a.txt", "b.txt", "x.c"}, 0},
      {"one stem in two directories", {"x.c", "sub/x.h"}, 0},
      {"one name in two directories", {"x.c", "sub/x.c"}, 0},
      // Not there to look at: no clash, the open fails in its turn.
      {"a missing operand", {"a.txt", "missing.txt"}, 2},
  };
  for (const Case& c : cases) {
    TempDir d;
    ASSERT_EQ(mkdir((d / "sub").c_str(), 0755), 0);
    for (const char* name : {"a.txt", "b.txt", "x.c", "sub/x.h", "sub/x.c"})
      write_file(d / name, TEXT);
    std::vector<std::string> args = {"-o"};
    args.insert(args.end(), c.operands.begin(), c.operands.end());
    const Result r = kwz_in(d, args);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << hex(r.out);
    for (const std::string& op : c.operands)
      if (exists(d / op)) {
        EXPECT_EQ(read_file(d / op), crlf(TEXT)) << c.what << ": " << op;
      }
  }
  // An inspection rewrites nothing, so nothing can clash.
  TempDir d;
  write_file(d / "x.c", TEXT);
  write_file(d / "x.h", TEXT);
  EXPECT_EQ(kwz_in(d, {"-cy", "-o", "x.c", "x.h", "x.c"}).status, 0);
}

// ---------------------------------------------------------------------------
// What earlier runs and other users leave at the names.

TEST(LeftBehind, StaleFilesAreReplacedOthersAreNeverDeletedBlind) {
  // A run killed before its last rename leaves a.bak as a second name of
  // a.txt, and a.TMP unheld: the next run goes through.
  {
    TempDir d;
    write_file(d / "a.txt", TEXT);
    ASSERT_EQ(link((d / "a.txt").c_str(), (d / "a.bak").c_str()), 0);
    write_file(d / "a.TMP", "part of a conver");
    const Result r = kwz_in(d, {"-o", "a.txt"});
    EXPECT_EQ(r.status, 0) << hex(r.out);
    EXPECT_EQ(read_file(d / "a.txt"), crlf(TEXT));
    EXPECT_EQ(read_file(d / "a.bak"), TEXT);
    EXPECT_FALSE(exists(d / "a.TMP"));
  }
  // Another user's private work file cannot be opened to see whether a run
  // holds it: it is refused, not deleted.
  if (geteuid() != 0) return;
  TempDir d;
  ASSERT_EQ(chmod(d.path.c_str(), 0755), 0);
  ASSERT_EQ(chown(d.path.c_str(), 65534, 65534), 0);
  write_file(d / "a.txt", TEXT);
  ASSERT_EQ(chown((d / "a.txt").c_str(), 65534, 65534), 0);
  write_file(d / "a.TMP", "root's\n");
  ASSERT_EQ(chmod((d / "a.TMP").c_str(), 0600), 0);
  const std::string why = nobody_cannot_run_in(d.path);
  if (!why.empty()) GTEST_SKIP() << why;
  const auto before = state(d.path);
  Launch how{d.path};
  how.as_nobody = true;
  const Result r = run_kwz({"-o", "a.txt"}, "", how);
  EXPECT_EQ(r.status, 13);
  EXPECT_EQ(hex(r.out), hex(crlf(msg::cannot_open("a.TMP"))));
  EXPECT_EQ(state(d.path), before);
}

// The link is replaced by the rewritten file and becomes the backup; the file
// it points to is left as it was.
TEST(LeftBehind, SymbolicLinkOperand) {
  TempDir d;
  ASSERT_EQ(mkdir((d / "elsewhere").c_str(), 0755), 0);
  write_file(d / "elsewhere/target.txt", TEXT);
  ASSERT_EQ(symlink("elsewhere/target.txt", (d / "a.txt").c_str()), 0);
  const Result r = kwz_in(d, {"-o", "a.txt"});
  ASSERT_EQ(r.status, 0) << hex(r.out);
  EXPECT_FALSE(fs::is_symlink(d / "a.txt"));
  EXPECT_EQ(read_file(d / "a.txt"), crlf(TEXT));
  ASSERT_TRUE(fs::is_symlink(d / "a.bak"));
  EXPECT_EQ(fs::read_symlink(d / "a.bak"), "elsewhere/target.txt");
  EXPECT_EQ(read_file(d / "elsewhere/target.txt"), TEXT);
}

// ---------------------------------------------------------------------------
// Several runs at once over files that share work and backup names.

// -e converts these; converting the result again changes nothing, so an
// operand is always its original or its conversion, and anything else (the
// other file's text, part of a text) is a fault.
std::string text_of(const std::string& name) {
  std::string s;
  while (s.size() < 300000) s += sjis("ｶﾞｲﾄﾞ " + name + " 123 ABC\n");
  return s;
}

TEST(Concurrent, RunsNeverMixTheirFiles) {
  const std::vector<std::string> names = {"x.c", "x.h", "a.txt"};
  std::map<std::string, std::string> original, converted;
  for (const std::string& n : names) {
    original[n] = text_of(n);
    converted[n] = run_kwz({"-e"}, original[n]).out;
  }
  // Two runs on each of x.c and a.txt, one on x.h: x.c and x.h share x.TMP
  // and x.bak.
  const std::vector<std::string> runs = {"x.c", "x.h", "a.txt", "x.c", "a.txt"};
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  int rounds = 0, refused_runs = 0;
  while (std::chrono::steady_clock::now() < until && !HasFailure()) {
    ++rounds;
    TempDir d;
    for (const std::string& n : names) write_file(d / n, original[n]);
    std::vector<std::future<Result>> running;
    for (const std::string& op : runs)
      running.push_back(std::async(std::launch::async, [&d, op] {
        return kwz_in(d, {"-e", "-o", op});
      }));
    std::vector<Result> results;
    for (auto& f : running) results.push_back(f.get());
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const std::string& op = runs[i];
      const Result& r = results[i];
      const std::string now = read_file(d / op);
      if (r.status == 0) {
        EXPECT_TRUE(now == converted[op]) << op << ": exit 0 but not converted";
        continue;
      }
      ++refused_runs;
      // Another run held the work name, or replaced the file after it was read.
      EXPECT_EQ(r.status, 1) << op << ": " << hex(r.out);
      const bool busy = r.out == crlf(msg::work_in_use(op));
      const bool changed = r.out == crlf(msg::changed_since_read(op));
      EXPECT_TRUE(busy || changed) << op << ": " << hex(r.out);
    }
    for (const std::string& n : names) {
      const std::string now = read_file(d / n);
      EXPECT_TRUE(now == original[n] || now == converted[n]) << n << " holds another text";
    }
    for (const char* backup : {"x.bak", "a.bak"}) {
      if (!exists(d / backup)) continue;
      const std::string b = read_file(d / backup);
      bool whole = false;
      for (const std::string& n : names) whole = whole || b == original[n] || b == converted[n];
      EXPECT_TRUE(whole) << backup << " holds no whole text";
    }
  }
  std::printf("%d rounds of %zu runs at once, %d runs refused\n", rounds, runs.size(),
              refused_runs);
}

// ---------------------------------------------------------------------------
// Attacks by a user who can write the operand's directory: at every system
// call of a rewrite that root runs, looks included, a name is swapped.

bool as_nobody_can_read(const std::string& path);
unsigned mode_of(const std::string& path);

#ifdef KWZ_TEST_TRACE_CALLS
// Every regular file under `dir` that user 65534 can read, with its content.
std::map<std::string, std::string> readable_by_nobody(const std::string& dir) {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (fs::is_regular_file(e.path()) && as_nobody_can_read(e.path()))
      m[e.path().string()] = read_file(e.path());
  return m;
}

struct Attack {
  const char* what;
  std::string operand;                        // as root gives it, in the user's place
  std::function<void(const TempDir&)> plant;  // what the user sets up beforehand
  std::function<void(const TempDir&)> swap;   // what the user does at that call
  std::function<void(const TempDir&)> check;  // what must hold afterwards
};

void run_attacks(const Attack& a, const std::function<void(const TempDir&)>& lay_out) {
  int calls = 0;
  {
    TempDir d;
    lay_out(d);
    a.plant(d);
    const int status = trace_kwz_at(
        {"-o", a.operand}, Launch{d / "user"}, Calls::LOOKING_OR_CHANGING, 0, [] { return false; },
        &calls);
    if (status == 126) GTEST_SKIP() << "ptrace is not permitted here";
    ASSERT_EQ(status, 0) << a.what << ": without an attack";
  }
  ASSERT_GT(calls, 20) << a.what;
  // Stops at this attack's first failing call, not at an earlier attack's.
  const auto failures = [] {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
  };
  const int failed_before = failures();
  for (int k = 1; k <= calls; ++k) {
    SCOPED_TRACE(std::string(a.what) + ", swapped at call " + std::to_string(k) + " of " +
                 std::to_string(calls));
    TempDir d;
    lay_out(d);
    a.plant(d);
    int seen = 0;
    trace_kwz_at(
        {"-o", a.operand}, Launch{d / "user"}, Calls::LOOKING_OR_CHANGING, k,
        [&] {
          a.swap(d);
          return false;
        },
        &seen);
    a.check(d);
    if (failures() > failed_before) break;
  }
}

// The user's directory `user` (theirs, with their x.txt) and root's own
// directory `root` (0700) with a secret file in it.
void lay_out_places(const TempDir& d) {
  ASSERT_EQ(chmod(d.path.c_str(), 0755), 0);
  for (const char* dir : {"user", "user/sub", "root"}) ASSERT_EQ(mkdir((d / dir).c_str(), 0755), 0);
  ASSERT_EQ(chmod((d / "root").c_str(), 0700), 0);
  for (const char* f : {"user/x.txt", "user/sub/x.txt"}) {
    write_file(d / f, "the user's own text\n");
    ASSERT_EQ(chown((d / f).c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(chown((d / "user").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chown((d / "user/sub").c_str(), 65534, 65534), 0);
  write_file(d / "root/secret.txt", "SECRET of root\n");
  ASSERT_EQ(chmod((d / "root/secret.txt").c_str(), 0600), 0);
}

TEST(Attack, SwapsAtEveryCallLeakNothingAndLandNowhere) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to play both users";
  const auto root_untouched = [](const TempDir& d) {
    EXPECT_EQ(read_file(d / "root/secret.txt"), "SECRET of root\n");
    EXPECT_EQ(mode_of(d / "root/secret.txt"), 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(d / "root"), fs::directory_iterator()), 1)
        << "something landed in root's directory";
    for (const auto& [path, content] : readable_by_nobody(d / "user"))
      EXPECT_EQ(content.find("SECRET"), std::string::npos) << path << " leaks the secret";
  };
  const auto nothing = [](const TempDir&) {};
  const auto link_to_secret = [](const TempDir& d) {
    rename((d / "user/x.txt").c_str(), (d / "user/x.own").c_str());
    symlink((d / "root/secret.txt").c_str(), (d / "user/x.txt").c_str());
  };
  const Attack attacks[] = {
      // Root's file read, and the owner and mode of the user's taken.
      {"a link to root's file swapped for the user's file", "x.txt", link_to_secret,
       [](const TempDir& d) { rename((d / "user/x.own").c_str(), (d / "user/x.txt").c_str()); },
       root_untouched},
      {"the operand swapped for a link to root's file", "x.txt", nothing, link_to_secret,
       root_untouched},
      {"the directory swapped for a link to root's", "sub/x.txt", nothing,
       [](const TempDir& d) {
         rename((d / "user/sub").c_str(), (d / "user/sub.orig").c_str());
         symlink((d / "root").c_str(), (d / "user/sub").c_str());
       },
       root_untouched},
  };
  for (const Attack& a : attacks) run_attacks(a, lay_out_places);
}
#endif

// ---------------------------------------------------------------------------
// Attributes: access lists and extended attributes kept, access never wider.

bool as_nobody_can_read(const std::string& path) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    _exit(open(path.c_str(), O_RDONLY) >= 0 ? 0 : 1);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// A POSIX access list in the form the kernel takes it: (tag, permissions,
// id) entries after a version word.
struct AclEntry {
  std::uint16_t tag, perm;
  std::uint32_t id;
};
constexpr std::uint16_t USER_OBJ = 1, USER = 2, GROUP_OBJ = 4, MASK = 0x10, OTHER = 0x20;

std::string acl(std::initializer_list<AclEntry> entries) {
  std::string s(4, '\0');
  const std::uint32_t version = 2;
  std::memcpy(&s[0], &version, 4);
  for (const AclEntry& e : entries) s.append(reinterpret_cast<const char*>(&e), sizeof e);
  return s;
}

std::string xattr_of(const std::string& path, const char* name) {
  char buf[4096];
  const ssize_t n = getxattr(path.c_str(), name, buf, sizeof buf);
  return n < 0 ? "(none)" : std::string(buf, static_cast<std::size_t>(n));
}

bool set_xattr(const std::string& path, const char* name, const std::string& value) {
  return setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

unsigned mode_of(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// A 0640 file whose list lets user 65534 read it and its group nothing (the
// group bits are the list's mask): the rewritten file has the same list, the
// same user attribute and the same bits, so 65534 can still read it.
TEST(Attributes, AccessListAndUserAttributesKept) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to set another user's access";
  TempDir d;
  ASSERT_EQ(chmod(d.path.c_str(), 0755), 0);
  write_file(d / "a.txt", TEXT);
  ASSERT_EQ(chmod((d / "a.txt").c_str(), 0640), 0);
  const std::string list = acl({{USER_OBJ, 6, 0xFFFFFFFF},
                                {USER, 4, 65534},
                                {GROUP_OBJ, 0, 0xFFFFFFFF},
                                {MASK, 4, 0xFFFFFFFF},
                                {OTHER, 0, 0xFFFFFFFF}});
  if (!set_xattr(d / "a.txt", "system.posix_acl_access", list))
    GTEST_SKIP() << "this file system keeps no access lists: " << std::strerror(errno);
  const bool user_attrs = set_xattr(d / "a.txt", "user.origin", "scanner 7");
  ASSERT_TRUE(as_nobody_can_read(d / "a.txt"));

  const Result r = kwz_in(d, {"-o", "a.txt"});
  ASSERT_EQ(r.status, 0) << hex(r.out);
  EXPECT_EQ(read_file(d / "a.txt"), crlf(TEXT));
  EXPECT_EQ(hex(xattr_of(d / "a.txt", "system.posix_acl_access")), hex(list));
  EXPECT_EQ(mode_of(d / "a.txt"), 0640u) << "the group bits are the mask r--, not more";
  EXPECT_TRUE(as_nobody_can_read(d / "a.txt"));
  if (user_attrs) {
    EXPECT_EQ(xattr_of(d / "a.txt", "user.origin"), "scanner 7");
  } else {
    std::printf("user attributes not tested: this file system keeps none\n");
  }
}

// The work file is made in a directory whose default list lets user 65534
// read what is created there; the operand has no list of its own, so the
// rewritten file may not have one either: 65534 could read it through the
// inherited list once the operand's group bits became its mask.
TEST(Attributes, NoInheritedAccessList) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to check another user's access";
  TempDir d;
  ASSERT_EQ(chmod(d.path.c_str(), 0755), 0);
  write_file(d / "a.txt", TEXT);
  ASSERT_EQ(chmod((d / "a.txt").c_str(), 0640), 0);
  const std::string inherited = acl({{USER_OBJ, 7, 0xFFFFFFFF},
                                     {USER, 7, 65534},
                                     {GROUP_OBJ, 7, 0xFFFFFFFF},
                                     {MASK, 7, 0xFFFFFFFF},
                                     {OTHER, 0, 0xFFFFFFFF}});
  if (!set_xattr(d.path, "system.posix_acl_default", inherited))
    GTEST_SKIP() << "this file system keeps no access lists: " << std::strerror(errno);
  ASSERT_FALSE(as_nobody_can_read(d / "a.txt"));

  const Result r = kwz_in(d, {"-o", "a.txt"});
  ASSERT_EQ(r.status, 0) << hex(r.out);
  EXPECT_EQ(read_file(d / "a.txt"), crlf(TEXT));
  EXPECT_EQ(xattr_of(d / "a.txt", "system.posix_acl_access"), "(none)");
  EXPECT_EQ(mode_of(d / "a.txt"), 0640u);
  EXPECT_FALSE(as_nobody_can_read(d / "a.txt")) << "readable through an inherited list";
}

// User 65534 rewrites its own file whose group it is not in, with a list
// that lets another user read it: the group cannot be kept, so the group bits,
// the list's mask, go, and with them the other user's access.
TEST(Attributes, GroupAndListMaskGoWhenTheGroupCannotBeKept) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to set up another user's files";
  TempDir d;
  ASSERT_EQ(chmod(d.path.c_str(), 0755), 0);
  ASSERT_EQ(chown(d.path.c_str(), 65534, 65534), 0);
  write_file(d / "a.txt", TEXT);
  ASSERT_EQ(chown((d / "a.txt").c_str(), 65534, 5678), 0);
  ASSERT_EQ(chmod((d / "a.txt").c_str(), 0640), 0);
  const std::string list = acl({{USER_OBJ, 6, 0xFFFFFFFF},
                                {USER, 4, 1234},
                                {GROUP_OBJ, 4, 0xFFFFFFFF},
                                {MASK, 4, 0xFFFFFFFF},
                                {OTHER, 0, 0xFFFFFFFF}});
  if (!set_xattr(d / "a.txt", "system.posix_acl_access", list))
    GTEST_SKIP() << "this file system keeps no access lists: " << std::strerror(errno);
  const std::string why = nobody_cannot_run_in(d.path);
  if (!why.empty()) GTEST_SKIP() << why;
  Launch how{d.path};
  how.as_nobody = true;
  const Result r = run_kwz({"-o", "a.txt"}, "", how);
  ASSERT_EQ(r.status, 0) << hex(r.out);
  EXPECT_EQ(read_file(d / "a.txt"), crlf(TEXT));
  struct stat st {};
  ASSERT_EQ(stat((d / "a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string now = xattr_of(d / "a.txt", "system.posix_acl_access");
  if (now != "(none)") {
    // The list is kept with a mask of nothing: user 1234 reads nothing.
    EXPECT_EQ(hex(now), hex(acl({{USER_OBJ, 6, 0xFFFFFFFF},
                                 {USER, 4, 1234},
                                 {GROUP_OBJ, 4, 0xFFFFFFFF},
                                 {MASK, 0, 0xFFFFFFFF},
                                 {OTHER, 0, 0xFFFFFFFF}})));
  }
}

// ---------------------------------------------------------------------------
// What is not a regular file is refused without being opened.

// kwz -o `operand` in `d`, where the pipe `fifo` stands: opening it would
// block until the other end is opened too.  A kwz still running after ten
// seconds is let go (the pipe opened at both ends) and fails the test.
Result run_beside_pipe(const TempDir& d, const std::string& operand, const std::string& fifo) {
  auto run = std::async(std::launch::async, [&d, operand] { return kwz_in(d, {"-o", operand}); });
  if (run.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "kwz waits on the pipe " << fifo;
    close(open((d / fifo).c_str(), O_RDWR));
  }
  return run.get();
}

TEST(NotRegular, PipeRefusedAtOnce) {
  TempDir d;
  ASSERT_EQ(mkfifo((d / "f.txt").c_str(), 0644), 0);
  const auto before = state(d.path);
  const Result r = run_beside_pipe(d, "f.txt", "f.txt");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(hex(r.out), hex(crlf(msg::not_a_regular_file("f.txt"))));
  EXPECT_EQ(state(d.path), before);
}

// A pipe at the work name is removed without being opened.
TEST(NotRegular, PipeAtTheWorkNameRemovedUnopened) {
  TempDir d;
  write_file(d / "a.txt", TEXT);
  ASSERT_EQ(mkfifo((d / "a.TMP").c_str(), 0644), 0);
  const Result r = run_beside_pipe(d, "a.txt", "a.TMP");
  EXPECT_EQ(r.status, 0) << hex(r.out);
  EXPECT_EQ(read_file(d / "a.txt"), crlf(TEXT));
  EXPECT_EQ(read_file(d / "a.bak"), TEXT);
  EXPECT_FALSE(exists(d / "a.TMP"));
}

// ---------------------------------------------------------------------------
// Closed standard descriptors: no file kwz opens takes their place.

TEST(ClosedDescriptors, MessagesStayOutOfFiles) {
  TempDir d;
  const std::string malformed = "ok\n\x82\nok\n";
  write_file(d / "b.txt", malformed);

  // A malformed line's message, with standard output closed, would land in
  // the first file kwz opens for writing.  It cannot be written anywhere:
  // an output error at the end, status 1.
  EXPECT_EQ(shell_in(d, "exec " + KWZ + " -o=out.txt b.txt >&-"), 1);
  EXPECT_EQ(hex(read_file(d / "out.txt")), hex(crlf("ok\n\nok\n")));
  write_file(d / "c.txt", malformed);
  EXPECT_EQ(shell_in(d, "exec " + KWZ + " -o c.txt >&-"), 1);
  EXPECT_EQ(hex(read_file(d / "c.txt")), hex(crlf("ok\n\nok\n")));
  EXPECT_EQ(read_file(d / "c.bak"), malformed);
  EXPECT_FALSE(exists(d / "c.TMP"));

  // Writing or reading a closed descriptor still fails as before.
  EXPECT_EQ(shell_in(d, "exec " + KWZ + " -e b.txt >&-"), 1);
  EXPECT_EQ(shell_in(d, "exec " + KWZ + " -e <&- >in.out"), 1);
  EXPECT_EQ(read_file(d / "in.out"), crlf(msg::input_error()));
}

// ---------------------------------------------------------------------------
// A full disk: a small file system of its own, in a private mount namespace.

TEST(DiskFull, OperandAndBackupUntouched) {
  TempDir d;
  if (shell_in(d, "unshare -m true 2>/dev/null") != 0)
    GTEST_SKIP() << "no private mount namespace here (needs CAP_SYS_ADMIN)";
  std::string text;
  while (text.size() < 24 * 1024) text += "a line of plain text, copied\n";
  write_file(d / "a.txt", text);
  write_file(d / "a.bak", text + "older\n");
  ASSERT_EQ(mkdir((d / "m").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((d / "after").c_str(), 0755), 0);
  // 64 KiB hold the operand and its backup, not the converted text too.
  const int st =
      shell_in(d,
               "unshare -m sh -c 'mount -t tmpfs -o size=64k kwz-full m || exit 99; "
               "cp a.txt a.bak m/ && cd m && \"$0\" \"$@\" -o a.txt >../out; echo $? >../status; "
               "cp -a . ../after/' " +
                   KWZ);
  if (st == 99) GTEST_SKIP() << "mounting is not allowed here";
  ASSERT_EQ(st, 0);
  EXPECT_EQ(read_file(d / "status"), "1\n");
  EXPECT_EQ(hex(read_file(d / "out")), hex(crlf(msg::output_error())));
  EXPECT_TRUE(read_file(d / "after/a.txt") == text) << "the operand is untouched";
  EXPECT_TRUE(read_file(d / "after/a.bak") == text + "older\n") << "the old backup too";
}

// ---------------------------------------------------------------------------
// A file system that does not tell case: FAT through FUSE (fusefat), which
// also gives b.BAK and b.bak, one entry, two file identities.  A file whose
// name is its own backup or work name in another case is refused there, not
// deleted.  Skipped where fusefat, mkfs.vfat or a private mount is missing.

TEST(CaseBlind, OwnNamesInAnotherCaseRefused) {
  TempDir d;
  if (shell_in(d, "command -v fusefat && command -v mkfs.vfat && unshare -m true") != 0)
    GTEST_SKIP() << "needs fusefat, mkfs.vfat and a private mount namespace";
  ASSERT_EQ(mkdir((d / "m").c_str(), 0755), 0);
  for (const char* operand : {"b.BAK", "notes.tmp"}) {
    const int st =
        shell_in(d, std::string("unshare -m sh -c 'rm -f img && mkfs.vfat -C img 1024 && ") +
                        "fusefat -o rw+ img m || exit 99; (cd m && echo text >" + operand +
                        " && \"$0\" \"$@\" -o " + operand +
                        " >../out; echo $? >../status; ls >../names; cat " + operand +
                        " >../kept); umount m' " + KWZ + " >/dev/null 2>&1");
    if (st == 99) GTEST_SKIP() << "fusefat cannot mount here";
    ASSERT_EQ(st, 0) << operand;
    EXPECT_EQ(read_file(d / "status"), "1\n") << operand;
    EXPECT_EQ(hex(read_file(d / "out")), hex(crlf(msg::own_work_or_backup(operand)))) << operand;
    EXPECT_EQ(read_file(d / "names"), std::string(operand) + "\n") << operand;
    EXPECT_EQ(read_file(d / "kept"), "text\n") << operand;
  }
}

}  // namespace

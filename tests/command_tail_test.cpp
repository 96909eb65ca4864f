// The DOS start-up as plain functions: command lines split into words and
// wildcard words expanded against a directory listing made up here.  The
// same cases run through the real start-up of kwz.exe in the Windows build.
#include "command_tail.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kwz_test.h"

using namespace kwz;
using kwz_test::hex;

namespace {

std::vector<TailByte> tail_bytes(const std::string& s, unsigned char marks = 0) {
  std::vector<TailByte> t;
  for (char c : s) t.push_back({static_cast<unsigned char>(c), marks});
  return t;
}

// A made-up file system: directory part as typed -> entries.
using Tree = std::map<std::string, std::vector<DirEntry>>;

struct Listing {
  const Tree* tree;
  std::vector<std::string> asked;  // the directory parts listed, in order
};

void list_tree(const std::string& dir, std::vector<DirEntry>* out, void* ctx) {
  Listing* l = static_cast<Listing*>(ctx);
  l->asked.push_back(dir);
  const auto it = l->tree->find(dir);
  if (it != l->tree->end()) out->insert(out->end(), it->second.begin(), it->second.end());
}

std::vector<std::string> arguments(const std::vector<TailByte>& line, const Tree& tree,
                                   std::vector<std::string>* asked = nullptr) {
  Listing l{&tree, {}};
  std::vector<std::string> args;
  command_arguments(line.data(), line.size(), list_tree, &l, &args);
  if (asked) *asked = l.asked;
  return args;
}

// The operands that kwz gets for the command tail `tail`.
std::vector<std::string> operands(const std::string& tail, const Tree& tree = {}) {
  std::vector<std::string> args = arguments(tail_bytes("kwz " + tail), tree);
  args.erase(args.begin());
  return args;
}

std::string show(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) s += "[" + hex(w) + "] ";
  return s;
}

constexpr unsigned DIR = ENTRY_DIRECTORY;

// Beside each case the entries that a misreading would pick up.
const Tree IssueTree = {
    {"",
     {{"a.txt", 0},
      {"\x83\x66\x81\x5B\x83\x5E.TXT", 0},
      {"aXbY", 0},
      {"[draft]1.csv", 0},
      {"d.csv", 0}}},
    {"sub\\", {{"b.txt", 0}, {"A.txt", 0}, {"old.txt", DIR}}},
    {"My Docs\\", {{"a.txt", 0}}},
};

}  // namespace

TEST(CommandTail, SplitsAndExpandsAsDosDoes) {
  struct Case {
    std::string tail;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"a  b\tc", {"a", "b", "c"}},
      {"\"a b\" 'c d' `e f`", {"a b", "c d", "e f"}},
      {"ab\"c d\"e", {"abc de"}},
      {"\"it's\"", {"it's"}},
      {"x^\"y z", {"x\"y", "z"}},
      {"\"a^\"b\"", {"a\"b"}},
      {"\"\"", {""}},
      {"\"a b", {"a b"}},
      {"a^", {"a^"}},
      {"^*.txt \"*.txt\"", {"*.txt", "*.txt"}},
      // データ.txt: 0x5B is the trail byte of ー, no wildcard.
      {"\x83\x66\x81\x5B\x83\x5E.txt", {"\x83\x66\x81\x5B\x83\x5E.txt"}},
      {"sub\\*.txt", {"sub\\A.txt", "sub\\b.txt"}},
      {"*.none", {"*.none"}},
      {"\"My Docs\"\\*.txt", {"My Docs\\a.txt"}},
      {"\"[draft]\"*.csv", {"[draft]1.csv"}},
      {"a^*b*", {"a*b*"}},
  };
  for (const Case& c : cases) EXPECT_EQ(show(operands(c.tail, IssueTree)), show(c.want)) << c.tail;
}

TEST(CommandTail, SpecialBytesCountOnlyWhereACharacterStarts) {
  const std::string so = "\x83\x5C", slash = "\x81\x5E", tilde = "\x81\x60";
  const Tree tree = {{"", {{so + "a.txt", 0}}}};
  struct Case {
    std::string tail;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      // ／ ends in ^, ～ in `, ソ in \.
      {slash + "\"a b\"", {slash + "a b"}},
      {tilde + "a b", {tilde + "a", "b"}},
      {so + "*.txt", {so + "a.txt"}},
      // ^ makes a whole double-byte character literal.
      {"^" + slash + "\"a b\"", {slash + "a b"}},
      {"\"^" + slash + "\"", {slash}},
      // A lead byte at the very end is a byte of its own.
      {"a\x81", {"a\x81"}},
      {"a^\x81", {"a\x81"}},
      // ^ before a blank keeps it in the word; ^^ is one ^.
      {"a^ b ^^", {"a b", "^"}},
      {"a\t\t", {"a"}},
      {"", {}},
      {"  \t ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(show(operands(c.tail, tree)), show(c.want)) << hex(c.tail);
}

TEST(CommandTail, ProgramNameEndsAtABlankOutsideQuotes) {
  struct Case {
    std::string line;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"kwz a", {"kwz", "a"}},
      {"\"C:\\Program Files\\kwz.exe\" -e a", {"C:\\Program Files\\kwz.exe", "-e", "a"}},
      {"C:\\\"Program Files\"\\kwz.exe a", {"C:\\Program Files\\kwz.exe", "a"}},
      {"kwz\t\"a\"", {"kwz", "a"}},
      {"kwz", {"kwz"}},
      // The name is not split as the words are: ^ and ' mean nothing there.
      {"k^w'z x", {"k^w'z", "x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(show(arguments(tail_bytes(c.line), {})), show(c.want));
}

TEST(CommandTail, Matcher) {
  struct Case {
    std::string pattern;  // as typed: ^ and quotes make bytes literal
    std::string name;
    bool match;
  };
  const std::string a = "\x82\xA0", ka = "\x82\xA9", n = "\x82\xF1", kata_ka = "\x83\x4A";
  const std::string hyo = "\x95\x5C";
  const std::vector<Case> cases = {
      {"*", "", true},
      {"*", "abc", true},
      {"a*c", "abbbc", true},
      {"a*c", "abcd", false},
      {"a*b*c", "aXbYbZc", true},
      {"*.txt", ".txt", true},
      {"*.*", "abc", false},
      // ? is one character, a double-byte one too.
      {"?", a, true},
      {"??", a, false},
      {"?.txt", hyo + ".txt", true},
      {"a?c", "ac", false},
      {"*?", "", false},
      // ASCII letters in either case, nothing else folded.
      {"A*.TXT", "a.txt", true},
      {"\x82\x60", "\x82\x81", false},
      {"\x82\x60", "\x82\x60", true},
      // Sets.
      {"[abc]x", "bx", true},
      {"[a-c]", "d", false},
      {"[!a-c]", "d", true},
      {"[!a-c]", "b", false},
      {"[A-C]", "b", true},
      {"[-a]", "-", true},
      {"[a-]", "-", true},
      {"[a-]", "b", false},
      {"[" + a + "-" + n + "]", ka, true},
      {"[" + a + "-" + n + "]", kata_ka, false},
      {"[!" + a + "-" + n + "]", kata_ka, true},
      {"[" + hyo + "]", hyo, true},
      {"[" + hyo + "]", "\x95", false},
      {"[^!a]", "!", true},
      {"[^!a]", "b", false},
      {"[a^-z]", "-", true},
      {"[a^-z]", "m", false},
      {"[^]a]", "]", true},
      {"[]", "[]", true},
      {"[]", "x", false},
      {"[!]", "[!]", true},
      {"[abc", "[abc", true},
      {"[abc", "a", false},
      {"[a]]", "a]", true},
      // Literal bytes match only themselves.
      {"^*", "*", true},
      {"^*", "a", false},
      {"^?", "a", false},
      {"\"?\"", "?", true},
      {"^[ab]", "a", false},
      {"^[ab]", "[ab]", true},
      {"\"a*\"", "abc", false},
  };
  for (const Case& c : cases) {
    const std::vector<TailByte> typed = tail_bytes(c.pattern);
    std::vector<TailByte> pat(typed.size());
    std::size_t pos = 0, len = 0;
    ASSERT_TRUE(next_word(typed.data(), typed.size(), &pos, pat.data(), &len)) << c.pattern;
    const unsigned char* name = reinterpret_cast<const unsigned char*>(c.name.data());
    EXPECT_EQ(wildcard_match(pat.data(), len, name, c.name.size()), c.match)
        << c.pattern << " against " << hex(c.name);
  }
}

TEST(CommandTail, OnlyTheLastComponentIsAPattern) {
  const Tree tree = {
      {"", {{"x.txt", 0}}},     {"sub/", {{"b.txt", 0}, {"A.txt", 0}}}, {"A:", {{"d.txt", 0}}},
      {"s*\\", {{"a.txt", 0}}}, {"sub\\x\\", {{"y.txt", 0}}},
  };
  std::vector<std::string> asked;
  const auto args = [&](const std::string& tail) {
    std::vector<std::string> a = arguments(tail_bytes("kwz " + tail), tree, &asked);
    a.erase(a.begin());
    return a;
  };
  EXPECT_EQ(show(args("s*\\a.txt")), show({"s*\\a.txt"}));
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(show(args("s*\\*.txt")), show({"s*\\a.txt"}));
  EXPECT_EQ(show(asked), show({"s*\\"}));
  EXPECT_EQ(show(args("sub/*.txt")), show({"sub/A.txt", "sub/b.txt"}));
  EXPECT_EQ(show(args("A:*.txt")), show({"A:d.txt"}));
  EXPECT_EQ(show(args("sub\\x\\*")), show({"sub\\x\\y.txt"}));
  EXPECT_EQ(show(asked), show({"sub\\x\\"}));
  // The directory part as typed: quotes go, the case stays.
  EXPECT_EQ(show(args("\"SUB\"/*.txt")), show({"SUB/*.txt"}));
  EXPECT_EQ(show(asked), show({"SUB/"}));
}

TEST(CommandTail, OnlyRegularFilesMatchInByteOrder) {
  const Tree tree = {{"",
                      {{".", DIR},
                       {"..", DIR},
                       {"dir.txt", DIR},
                       {"hidden.txt", ENTRY_HIDDEN},
                       {"system.txt", ENTRY_SYSTEM},
                       {"caf?.txt", ENTRY_UNMAPPED},
                       {"b.txt", 0},
                       {"\xB1.txt", 0},
                       {"B.txt", 0},
                       {"\x83\x41.txt", 0},
                       {"aa.txt", 0},
                       {"a.txt", 0},
                       {"-eh", 0}}}};
  EXPECT_EQ(show(operands("*.txt", tree)),
            show({"B.txt", "a.txt", "aa.txt", "b.txt", "\x83\x41.txt", "\xB1.txt"}));
  EXPECT_EQ(show(operands(".*", tree)), show({".*"}));
  EXPECT_EQ(show(operands("????.txt", tree)), show({"????.txt"}));
  // Option words are words like the others.
  EXPECT_EQ(show(operands("-e*", tree)), show({"-eh"}));
}

TEST(CommandTail, AWordWithACharacterBeyondShiftJisIsNeverExpanded) {
  // The ? of caf?.txt stands for the character; so does the entry's.
  const Tree tree = {{"", {{"caf?.txt", ENTRY_UNMAPPED}, {"cafe.txt", 0}}}};
  std::vector<TailByte> line = tail_bytes("kwz caf?.txt c*");
  line[7].marks = TAIL_UNMAPPED;
  std::vector<std::string> asked;
  EXPECT_EQ(show(arguments(line, tree, &asked)), show({"kwz", "caf?.txt", "cafe.txt"}));
  EXPECT_EQ(show(asked), show({""}));
}

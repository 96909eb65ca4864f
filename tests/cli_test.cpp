// The command line as users meet it: usage, option errors, output choice,
// open failures and the exit statuses that go with them.
#include <gtest/gtest.h>

#include <filesystem>

#include "kwz_test.h"
#include "messages.h"

using namespace kwz_test;

TEST(Usage, IsTheEighteenLinesInShiftJis) {
  const std::string usage = msg::usage();
  // The length is that of the message before crlf() is applied. ASSERT ends the test here, so a
  // message of the wrong length fails once and not again for each argument below.
  ASSERT_EQ(usage.size(), 939u);
  // The second column starts after exactly 30 bytes on the two-column lines.
  for (const char* arg : {"-h", "-?", "-", "-H", "-help", "-?x"}) {
    // "-help" and "-?x" show that whatever follows the h or ? in the same word is ignored and does
    // not become an option error.
    const Result r = run_kwz({arg});
    EXPECT_EQ(r.status, 0) << arg;
    EXPECT_EQ(r.out, crlf(usage)) << arg;
  }
}

// /dev/full can be opened but fails every write with ENOSPC. The usage text is lost, so the exit
// status is all that can be checked.
TEST(Usage, ThatCannotBeWrittenIsAnOutputError) {
  for (const char* arg : {"-h", "-?", "-"})
    EXPECT_EQ(run_kwz({arg}, "", Launch{"", "", "/dev/full"}).status, 1) << arg;
}

TEST(Usage, StopsThePassBeforeAnythingIsOpened) {
  TempDir d;
  // Later arguments are never examined: neither the bad option nor the file.
  const Result r = run_kwz({"-h", "-x", d / "missing"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, crlf(msg::usage()));
  // The missing operand now comes before the "-". Status 0 instead of 2 shows that operands are
  // only collected while the arguments are scanned, and opened afterwards.
  const Result dash = run_kwz({d / "missing", "-", "-o=" + d / "out"});
  EXPECT_EQ(dash.status, 0);
  EXPECT_FALSE(exists(d / "out"));
}

TEST(OptionError, EndsTheRunWithStatusOneBeforeAnythingIsOpened) {
  TempDir d;
  const std::string out = d / "out.txt";
  // The mixed cases fix the order of events. "-x" before "-h" is an error, the reverse of the
  // usage test above; "-q" after a missing file gives 1 and not 2, so the scan finishes before any
  // open.
  const std::vector<std::vector<std::string>> cases = {
      {"-x"},
      {"--"},
      {"-epx"},
      {"-ee"},
      {"-jo"},
      {"-jz"},
      {"-x", "-h"},
      {"-e", d / "missing", "-q"},
      {"-o=" + out, "-z"},
      {std::string("-") + "\x82\xA0"},
  };
  for (const auto& args : cases) {
    // The input text is there to be noticed: a run that went on after the error would add "abc" to
    // the output and break the exact comparison.
    const Result r = run_kwz(args, "abc\n");
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out, crlf(msg::option_error())) << args[0];
  }
  EXPECT_FALSE(exists(out));
}

TEST(Options, AcceptedForms) {
  // Options that set no bit that changes this input are accepted anywhere and
  // leave it as it is; none of them is an error.
  for (const char* arg :
       {"-c", "-cz", "-ckcy", "-cyk", "-uppercase", "-lx", "-yx", "-y-x", "-Y-", "-O=", "-o"}) {
    const Result r = run_kwz({arg}, "plain\n");
    EXPECT_EQ(r.status, 0) << arg;
  }
}

TEST(Input, StandardInputWithoutOperands) {
  const Result r = run_kwz({}, "ab\ncd\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "ab\r\ncd\r\n");
}

TEST(Input, OperandsInOrderWithOptionsAnywhere) {
  TempDir d;
  write_file(d / "a", "first\n");
  // This line already ends in CRLF and must come out unchanged, while the LF of the first file
  // gains a CR.
  write_file(d / "b", "second\r\n");
  const Result r = run_kwz({d / "a", "-c", d / "b"}, "stdin is not read\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "first\r\nsecond\r\n");
}

TEST(Input, MissingOperandStopsTheRunWithItsErrorNumber) {
  TempDir d;
  write_file(d / "a", "a\n");
  write_file(d / "c", "c\n");
  const Result r = run_kwz({d / "a", d / "missing", d / "c"});
  // A failed open exits with the system's error number, unlike the fixed 1 of option errors. Text
  // from the first operand stays in the output, and the third is never reached.
  EXPECT_EQ(r.status, 2);  // ENOENT
  EXPECT_EQ(r.out, "a\r\n" + crlf(msg::cannot_open(d / "missing")));
}

TEST(Input, EmptyArgumentIsAnOperand) {
  const Result r = run_kwz({""}, "not read\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, crlf(msg::cannot_open("")));
}

TEST(Input, DirectoryOperandIsAnInputError) {
  TempDir d;
  // On Linux a directory can be opened for reading and fails only when read, hence the input error
  // with status 1 and not an error number.
  const Result r = run_kwz({d.path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, crlf(msg::input_error()));
}

TEST(Output, FileNamedByOptionTakesEveryInputInTurn) {
  TempDir d;
  write_file(d / "a", "a1\na2\n");
  write_file(d / "b", "b1");
  for (const std::string& spec : {"-o=" + d / "out", "-o" + d / "out", "-O=" + d / "out"}) {
    const Result r = run_kwz({spec, d / "a", d / "b"});
    EXPECT_EQ(r.status, 0) << spec;
    EXPECT_EQ(r.out, "") << spec;
    // All three spellings write the same path, so the exact match also shows that each run
    // replaces the previous result. "b1" has no line end and none is added.
    EXPECT_EQ(read_file(d / "out"), "a1\r\na2\r\nb1") << spec;
  }
}

TEST(Output, FileFromStandardInputReplacingEarlierContent) {
  TempDir d;
  // The old text is longer than the five bytes of "new\r\n", so a file that was overwritten but
  // not truncated would show its tail.
  write_file(d / "out", "old content that is longer\n");
  const Result r = run_kwz({"-o=" + d / "out"}, "new\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(d / "out"), "new\r\n");
}

TEST(Output, LastOutputOptionWins) {
  TempDir d;
  const Result to_file = run_kwz({"-o", "-o=" + d / "x"}, "z\n");
  EXPECT_EQ(to_file.out, "");
  EXPECT_EQ(read_file(d / "x"), "z\r\n");
  // The last -o is empty: without operands that is standard output.
  const Result to_stdout = run_kwz({"-o=" + d / "y", "-o"}, "z\n");
  EXPECT_EQ(to_stdout.out, "z\r\n");
  EXPECT_FALSE(exists(d / "y"));
}

TEST(Output, InPlaceWithoutOperandsFiltersStandardInput) {
  TempDir d;
  for (const char* spec : {"-o", "-o="}) {
    const Result r = run_kwz({spec}, "q\n", Launch{d.path, "", ""});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "q\r\n");
  }
  EXPECT_TRUE(std::filesystem::is_empty(d.path)) << "no file may be created";
}

TEST(Output, FileIsCreatedBeforeAMissingOperandStopsTheRun) {
  TempDir d;
  write_file(d / "a", "a\n");
  const Result r = run_kwz({"-o=" + d / "out", d / "a", d / "missing"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, crlf(msg::cannot_open(d / "missing")));
  EXPECT_EQ(read_file(d / "out"), "a\r\n");
}

TEST(Output, FileThatCannotBeCreated) {
  TempDir d;
  write_file(d / "a", "a\n");
  const std::string path = d / "no/such/dir/out";
  const Result r = run_kwz({"-o=" + path, d / "a"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, crlf(msg::cannot_open(path)));
  // Opening a directory for writing fails at once, so here the status is the error number, unlike
  // a directory given as input.
  const Result dir = run_kwz({"-o=" + d.path}, "x\n");
  EXPECT_EQ(dir.status, 21);  // EISDIR
  EXPECT_EQ(dir.out, crlf(msg::cannot_open(d.path)));
}

TEST(Output, FileThatIsAnInputIsRefusedAndKept) {
  TempDir d;
  write_file(d / "a", "keep me\n");
  write_file(d / "b", "b\n");
  // The hard link gives one file two names, so comparing path strings would not find the clash in
  // the second case.
  std::filesystem::create_hard_link(d / "a", d / "link");
  struct Case {
    std::vector<std::string> args;
    std::string out_path;
    std::string stdin_path;
  };
  const std::vector<Case> cases = {
      {{"-o=" + d / "a", d / "b", d / "a"}, d / "a", ""},
      {{"-o=" + d / "link", d / "a"}, d / "link", ""},
      {{"-o=" + d / "a"}, d / "a", d / "a"},  // standard input is the file
  };
  for (const Case& c : cases) {
    const Result r = run_kwz(c.args, "", Launch{"", c.stdin_path, ""});
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.out, crlf(msg::output_is_input(c.out_path))) << c.args[0];
    // Opening the output with truncation would already empty the file, so the refusal has to come
    // before that. In the first case it also holds although the clashing operand is the second
    // one.
    EXPECT_EQ(read_file(d / "a"), "keep me\n");
  }
}

TEST(Output, WriteFailuresAreReportedNotLost) {
  TempDir d;
  write_file(d / "in", "ab\n");
  // Standard output on a full device: the message cannot be seen, the status can.
  EXPECT_EQ(run_kwz({}, "ab\n", Launch{"", "", "/dev/full"}).status, 1);
  EXPECT_EQ(run_kwz({d / "in"}, "", Launch{"", "", "/dev/full"}).status, 1);
  // Only the output file is full here. Standard output still works, so the message can be compared
  // as well as the status.
  const Result file = run_kwz({"-o=/dev/full"}, "ab\n");
  EXPECT_EQ(file.status, 1);
  EXPECT_EQ(file.out, crlf(msg::output_error()));
}

// Faults met for real, through the binary: output that cannot be written,
// inputs that cannot be read or are not text at all, and rewrites killed at
// any moment.  Nothing may be lost, kwz must end, and its memory stays fixed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "kwz_test.h"
#include "messages.h"
#include "trace_posix.h"

using namespace kwz_test;

namespace {

// Runs kwz, measured, with files for standard input and output.
Result run_files(const std::vector<std::string>& args, const std::string& in_path,
                 const std::string& out_path, const std::string& cwd = "") {
  Launch how{cwd, in_path, out_path};
  how.measured = true;
  return run_kwz(args, "", how);
}

// Writes `chunk` again and again into `fd` until `total` bytes are written
// (endlessly when `total` is 0) or the reader goes away, then closes it.
std::thread feeder(int fd, std::string chunk, unsigned long long total) {
  return std::thread([fd, chunk, total] {
    unsigned long long done = 0;
    while (total == 0 || done < total) {
      std::size_t k = chunk.size();
      if (total != 0 && total - done < k) k = static_cast<std::size_t>(total - done);
      if (!write_fd(fd, chunk.data(), k)) break;
      done += k;
    }
    close_fd(fd);
  });
}

bool sanitized() {
#ifdef KWZ_TEST_SANITIZED
  return true;
#else
  return false;
#endif
}

// Peak memory of kwz on an empty input: the program itself.
long baseline_kb() {
  TempDir d;
  write_file(d / "in", "");
  return run_files({}, d / "in", d / "out").max_kb;
}

// kwz keeps no more than fixed buffers, whatever it reads: a few megabytes at
// most in a plain build, and no more than its start-up needs plus a little
// under the sanitizers, whose runtime has a much larger baseline.
void expect_fixed_memory(long max_kb, long base_kb) {
  if (max_kb < 0 || base_kb < 0) {
    std::printf("memory not measured: tracing is not permitted here\n");
    return;
  }
  if (!sanitized()) {
    EXPECT_LT(max_kb, 4 * 1024) << "kilobytes";
  }
  EXPECT_LT(max_kb, base_kb + 2 * 1024) << "kilobytes, against " << base_kb << " at the start";
}

}  // namespace

// ---------------------------------------------------------------------------
// Output that cannot be written, input that cannot be read.

// Standard output on a full device while the input never ends: the first
// failed write ends the run, with status 1, whatever the filter; nothing more
// is read.  With -o=/dev/full the message can be seen.
TEST(Fault, OutputErrorEndsARunWhoseInputNeverEnds) {
  no_signal_on_broken_pipe();  // the feeder's writes fail once kwz has gone
  struct Case {
    std::vector<std::string> args;
    std::string line;
    bool message_seen;
  };
  const std::vector<Case> cases = {
      {{}, "plain text\n", false},
      {{"-e"}, sjis("ｶﾞｲﾄﾞ 1!\n"), false},
      {{"-cy"}, sjis("表示\n"), false},
      {{"-ck"}, sjis("漢字\n"), false},
      {{"-e", "-o=/dev/full"}, sjis("ｶﾞｲﾄﾞ 1!\n"), true},
  };
  for (const Case& c : cases) {
    TempDir d;
    int pipe_in[2];
    ASSERT_TRUE(open_pipe(pipe_in));
    Launch how{"", "", c.message_seen ? d / "out" : "/dev/full"};
    how.stdin_fd = pipe_in[0];
    Child kwz = start_kwz(c.args, how);
    close_fd(pipe_in[0]);
    std::string chunk;
    while (chunk.size() < 65536) chunk += c.line;
    std::thread feed = feeder(pipe_in[1], chunk, 0);
    const Result e = wait_kwz(kwz);
    feed.join();
    EXPECT_EQ(e.status, 1) << (c.args.empty() ? "" : c.args[0]);
    if (c.message_seen) {
      EXPECT_EQ(read_file(d / "out"), crlf(msg::output_error()));
    }
  }
}

// The -o=<path> file keeps what was written before a bad operand stopped the
// run; an -o=<path> that cannot be created stops an inspection too, before
// anything is read.
TEST(Fault, OutputFileBeforeABadOperand) {
  TempDir d;
  write_file(d / "a", "a\n");
  write_file(d / "c", "c\n");
  ASSERT_TRUE(std::filesystem::create_directory(d / "dir"));
  const Result dir = run_kwz({"-o=" + d / "out", d / "a", d / "dir", d / "c"});
  EXPECT_EQ(dir.status, 1);
  EXPECT_EQ(dir.out, crlf(msg::input_error()));
  EXPECT_EQ(read_file(d / "out"), "a\r\n");
  const Result missing = run_kwz({"-o=" + d / "out", d / "a", d / "missing", d / "c"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, crlf(msg::cannot_open(d / "missing")));
  EXPECT_EQ(read_file(d / "out"), "a\r\n") << "c is never read";

  write_file(d / "b", sjis("表\n"));
  const std::string nowhere = d / "no/such/dir/out";
  for (const char* inspect : {"-cy", "-ck"}) {
    const Result r = run_kwz({inspect, "-o=" + nowhere, d / "b"});
    EXPECT_EQ(r.status, 2) << inspect;
    EXPECT_EQ(r.out, crlf(msg::cannot_open(nowhere))) << inspect << ": nothing inspected";
  }
}

// ---------------------------------------------------------------------------
// Input that is not text at all.

// Random bytes: kwz ends with status 0 in every mode.  Converted, the input
// ends at its first 0x1A; whatever it held, the output is well-formed text: a
// second run over it reports nothing and writes it back unchanged.
TEST(NotText, RandomBytes) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  TempDir d;
  std::string binary(1 << 20, '\0');
  for (char& c : binary) c = static_cast<char>(rng());
  std::string no_eof = binary;
  std::replace(no_eof.begin(), no_eof.end(), '\x1A', '\x1B');
  write_file(d / "binary", binary);
  write_file(d / "no_eof", no_eof);
  write_file(d / "prefix", binary.substr(0, binary.find('\x1A')));

  const std::vector<std::vector<std::string>> option_sets = {
      {}, {"-e"}, {"-j"}, {"-e", "-j", "-jn", "-js", "-y-"}, {"-eh", "-jh", "-jt", "-u", "-jl"}};
  for (const auto& opts : option_sets) {
    const std::string what = opts.empty() ? "no option" : opts[0] + "...";
    auto args = [&](const std::string& in, const std::string& out) {
      std::vector<std::string> a = opts;
      a.push_back("-o=" + out);
      a.push_back(in);
      return a;
    };
    Result r = run_kwz(args(d / "binary", d / "out"));
    EXPECT_EQ(r.status, 0) << what;
    const std::string until_eof = read_file(d / "out");
    r = run_kwz(args(d / "prefix", d / "out"));
    EXPECT_TRUE(read_file(d / "out") == until_eof) << what << ": the input ends at 0x1A";

    r = run_kwz(args(d / "no_eof", d / "out"));
    EXPECT_EQ(r.status, 0) << what;
    const std::string converted = read_file(d / "out");
    EXPECT_FALSE(r.out.empty()) << what << ": random bytes hold malformed sequences";
    r = run_kwz({"-o=" + d / "again", d / "out"});
    EXPECT_EQ(r.status, 0) << what;
    EXPECT_EQ(r.out, "") << what << ": the output is well-formed";
    EXPECT_TRUE(read_file(d / "again") == converted) << what;
  }
  for (const char* inspect : {"-cy", "-ck"}) {
    EXPECT_EQ(run_kwz({inspect, d / "binary", d / "no_eof"}).status, 0) << inspect;
  }
}

// One line of a gigabyte, no newline anywhere, through a pipe: kwz converts it
// as if it were read whole, keeps fixed memory and ends.  Under the
// sanitizers the line is 64 MiB (the test would take minutes); the variable
// KWZ_FAULT_LINE_BYTES sets another length.
TEST(NotText, GigabyteLineThroughAPipe) {
  no_signal_on_broken_pipe();
  unsigned long long total = sanitized() ? 64ull << 20 : 1ull << 30;
  if (const char* env = std::getenv("KWZ_FAULT_LINE_BYTES"))
    total = std::strtoull(env, nullptr, 10);
  // A letter with its mark, a kanji, a letter and a digit: every read limit
  // cuts some of them apart, and none may be lost or changed.
  const std::string pattern = sjis("ｶﾞ漢a1");
  const std::string expected = sjis("ガ漢ａ１");
  total -= total % pattern.size();
  std::string chunk;
  while (chunk.size() < (1u << 20)) chunk += pattern;

  const long base = baseline_kb();
  int in[2], out[2];
  ASSERT_TRUE(open_pipe(in));
  ASSERT_TRUE(open_pipe(out));
  Launch how;
  how.stdin_fd = in[0];
  how.stdout_fd = out[1];
  how.measured = true;
  Child kwz = start_kwz({"-e"}, how);
  close_fd(in[0]);
  close_fd(out[1]);
  std::thread feed = feeder(in[1], chunk, total);

  // The output must be the expected bytes, again and again.  A thread reads
  // it, since this one, the tracer, must see kwz through its exit before the
  // output can end.
  std::string want;
  while (want.size() < (1u << 20)) want += expected;
  const std::size_t period = expected.size();
  unsigned long long got = 0, wrong_at = ~0ull;
  std::thread reader([&] {
    std::vector<char> buf(1 << 16);
    for (;;) {
      const long n = read_fd(out[0], buf.data(), buf.size());
      if (n <= 0) break;
      if (wrong_at == ~0ull &&
          std::memcmp(buf.data(), want.data() + got % period, static_cast<std::size_t>(n)) != 0)
        wrong_at = got;
      got += static_cast<unsigned long long>(n);
    }
    close_fd(out[0]);
  });
  const Result e = wait_kwz(kwz);
  feed.join();
  reader.join();
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(got, total / pattern.size() * expected.size());
  EXPECT_EQ(wrong_at, ~0ull) << "first wrong output byte";
  std::printf("%llu bytes in one line: peak memory %ld KB, %ld KB on an empty input\n", total,
              e.max_kb, base);
  expect_fixed_memory(e.max_kb, base);
}

// Files made of one byte: 0x1A ends the input at once; 0x00 is a control byte
// that is copied, and each read of it is a line without a newline for -cy;
// lead bytes pair with each other, the last odd one is dropped without a
// report, and every read is a line that -ck writes out and -cy warns about.
// A read of lead bytes alone ends one byte short of the limit, before the
// lead byte that would start a character, so that no character is split.
TEST(NotText, FilesOfOneByte) {
  constexpr std::size_t READ = 5119;
  constexpr std::size_t LEAD_READ = READ - 1;
  const std::size_t n = (sanitized() ? 1 : 8) * 1048576 + 1;  // odd, with a short last read
  const long base = baseline_kb();
  TempDir d;
  const std::string name = "f";
  auto head = [&](std::size_t line) { return msg::at(name, static_cast<long>(line)); };
  const std::string no_newline = msg::no_newline();
  const std::string zero_second = msg::zero_second_byte();

  struct Case {
    char byte;
    std::vector<std::string> args;
    std::function<std::string(const std::string&)> expected;
  };
  const std::vector<Case> cases = {
      {'\x1A', {}, [](const std::string&) { return std::string(); }},
      {'\x1A', {"-cy"}, [](const std::string&) { return std::string(); }},
      {'\x1A', {"-ck"}, [](const std::string&) { return std::string(); }},
      {'\0', {"-e", "-j"}, [](const std::string& in) { return in; }},
      {'\0',
       {"-cy"},
       [&](const std::string& in) {
         std::string s;
         for (std::size_t at = 0, line = 1; at < in.size(); at += READ, ++line)
           s += head(line) + no_newline;
         return crlf(s);
       }},
      {'\0', {"-ck"}, [](const std::string&) { return std::string(); }},
      {'\x88', {}, [](const std::string& in) { return in.substr(0, in.size() & ~std::size_t{1}); }},
      {'\x88',
       {"-ck"},
       [&](const std::string& in) {
         std::string s;
         for (std::size_t at = 0, line = 1; at < in.size(); at += LEAD_READ, ++line)
           s += head(line) + in.substr(at, in.size() - at < READ ? READ : LEAD_READ);
         return s;
       }},
      {'\x88',
       {"-cy"},
       [&](const std::string& in) {
         // Only the last read, of what is left, can have an odd length: its
         // last lead byte takes the terminator as its second byte.
         std::string s;
         for (std::size_t at = 0, line = 1; at < in.size(); at += LEAD_READ, ++line) {
           if (in.size() - at < READ && (in.size() - at) % 2 == 1) s += head(line) + zero_second;
           s += head(line) + no_newline;
         }
         return crlf(s);
       }},
  };
  for (const Case& c : cases) {
    const std::string in(n, c.byte);
    write_file(d / name, in);
    std::vector<std::string> args = c.args;
    args.push_back(name);
    const Result e = run_files(args, "/dev/null", d / "out", d.path);
    const std::string what = hex(std::string(1, c.byte)) + (c.args.empty() ? "" : " " + c.args[0]);
    EXPECT_EQ(e.status, 0) << what;
    const std::string out = read_file(d / "out");
    const std::string want = c.expected(in);
    EXPECT_EQ(out.size(), want.size()) << what;
    EXPECT_TRUE(out == want) << what;
    expect_fixed_memory(e.max_kb, base);
  }
}

// ---------------------------------------------------------------------------
// Rewrites in place (-o) killed at any moment, with several operands.

namespace {

struct Operand {
  std::string name;      // a.txt ...
  std::string original;  // its content before the run
  std::string converted;
  bool had_backup;  // an older a.bak stood beside it
};

const std::string OLD_BACKUP = "an older backup\n";

// Operands of `size` bytes of text that -e changes, the first and third with
// an older backup.
std::vector<Operand> operands(std::size_t size) {
  const std::string line = sjis("ｶﾞｲﾄﾞ: kwz は Shift JIS のﾃｷｽﾄを変換します。 ABC 123\n");
  const std::string line_converted =
      crlf(sjis("ガイド： ｋｗｚ は Ｓｈｉｆｔ ＪＩＳ のテキストを変換します。 ＡＢＣ １２３\n"));
  std::vector<Operand> ops;
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
    Operand op{name, "", "", ops.size() % 2 == 0};
    while (op.original.size() < size) {
      op.original += line;
      op.converted += line_converted;
    }
    ops.push_back(op);
  }
  return ops;
}

void lay_out(const TempDir& d, const std::vector<Operand>& ops) {
  for (const Operand& op : ops) {
    write_file(d / op.name, op.original);
    if (op.had_backup) write_file(d / (op.name.substr(0, op.name.size() - 3) + "bak"), OLD_BACKUP);
  }
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  return names;
}

// What a stopped rewrite may leave: the operands before some point finished
// (converted, the previous content as the backup, no work file), the rest
// untouched (content and older backup as they were), and of the first
// untouched one perhaps a work file with a beginning of the converted text,
// its older backup perhaps gone or replaced by the content itself.  Every
// operand always exists, whole.  Returns how many were finished.
std::size_t expect_nothing_half_written(const TempDir& d, const std::vector<Operand>& ops) {
  std::set<std::string> allowed;
  std::size_t finished = 0;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const Operand& op = ops[i];
    const std::string stem = op.name.substr(0, op.name.size() - 3);
    const std::string file = d / op.name, backup = d / (stem + "bak"), work = d / (stem + "TMP");
    allowed.insert({op.name, stem + "bak", stem + "TMP"});
    if (!exists(file)) {
      ADD_FAILURE() << op.name << " is missing";
      continue;
    }
    const std::string now = read_file(file);
    if (now == op.converted && finished == i) {
      ++finished;
      EXPECT_TRUE(exists(backup) && read_file(backup) == op.original) << op.name << ": its backup";
      EXPECT_FALSE(exists(work)) << op.name << ": finished, yet a work file";
      continue;
    }
    EXPECT_TRUE(now == op.original) << op.name << " is neither untouched nor rewritten, or "
                                    << "rewritten out of order";
    if (exists(backup)) {
      const std::string b = read_file(backup);
      const bool older = op.had_backup && b == OLD_BACKUP;
      EXPECT_TRUE(older || (i == finished && b == op.original)) << op.name << ": its backup";
    } else {
      EXPECT_TRUE(!op.had_backup || i == finished) << op.name << ": its older backup is gone";
    }
    if (exists(work)) {
      EXPECT_EQ(i, finished) << op.name << ": a work file before its turn";
      const std::string part = read_file(work);
      EXPECT_TRUE(part.size() <= op.converted.size() &&
                  op.converted.compare(0, part.size(), part) == 0)
          << op.name << ": the work file holds something else than converted text";
    }
  }
  for (const std::string& name : names_in(d.path))
    EXPECT_TRUE(allowed.count(name)) << "an unexpected file: " << name;
  return finished;
}

std::vector<std::string> rewrite_args(const std::vector<Operand>& ops) {
  std::vector<std::string> args = {"-e", "-o"};
  for (const Operand& op : ops) args.push_back(op.name);
  return args;
}

}  // namespace

// SIGKILL at random moments of a rewrite of four operands of some megabytes
// each, twenty times, from before the first read to after the last rename.
TEST(Killed, AtRandomMomentsNothingIsHalfWritten) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  const std::vector<Operand> ops = operands(sanitized() ? 1 << 20 : 4 << 20);
  const std::vector<std::string> args = rewrite_args(ops);

  // How long a whole rewrite takes here, to spread the kills over it.
  TempDir whole;
  lay_out(whole, ops);
  const auto t0 = std::chrono::steady_clock::now();
  Child whole_run = start_kwz(args, {whole.path});
  const Result done = wait_kwz(whole_run);
  const auto t1 = std::chrono::steady_clock::now();
  ASSERT_EQ(done.status, 0);
  ASSERT_EQ(expect_nothing_half_written(whole, ops), ops.size());
  const long run_ns = static_cast<long>(std::chrono::nanoseconds(t1 - t0).count());

  std::vector<std::size_t> finished_counts;
  for (int round = 0; round < 20; ++round) {
    TempDir d;
    lay_out(d, ops);
    const long delay = std::uniform_int_distribution<long>(0, run_ns + run_ns / 10)(rng);
    Child kwz = start_kwz(args, {d.path});
    std::this_thread::sleep_for(std::chrono::nanoseconds(delay));
    kill_kwz(kwz);
    const Result e = wait_kwz(kwz);
    EXPECT_TRUE(e.status == KILLED || e.status == 0) << e.status;
    finished_counts.push_back(expect_nothing_half_written(d, ops));
  }
  std::string spread;
  for (std::size_t k : finished_counts) spread += std::to_string(k);
  std::printf("operands finished when killed: %s\n", spread.c_str());
}

#ifdef KWZ_TEST_TRACE_CALLS
// SIGKILL on entering each call that can change a file, one run per call:
// every state that the file system can be in while kwz rewrites three
// operands, and none of them half-written.
TEST(Killed, AtEveryChangeToAFileNothingIsHalfWritten) {
  const std::vector<Operand> ops = [] {
    std::vector<Operand> v = operands(200);
    v.pop_back();
    return v;
  }();
  const std::vector<std::string> args = rewrite_args(ops);
  int calls = 0;
  {
    TempDir d;
    lay_out(d, ops);
    const int status = trace_kwz(args, {d.path}, 0, &calls);
    if (status == 126) GTEST_SKIP() << "ptrace is not permitted here";
    ASSERT_EQ(status, 0);
    ASSERT_EQ(expect_nothing_half_written(d, ops), ops.size());
  }
  ASSERT_GT(calls, 3 * 4);  // at least a create, a write and two renames per operand
  for (int k = 1; k <= calls; ++k) {
    SCOPED_TRACE("killed on entering call " + std::to_string(k) + " of " + std::to_string(calls));
    TempDir d;
    lay_out(d, ops);
    int seen = 0;
    EXPECT_EQ(trace_kwz(args, {d.path}, k, &seen), KILLED);
    expect_nothing_half_written(d, ops);
    if (HasFailure()) break;
  }
}
#endif

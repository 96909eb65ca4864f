// The option pass under random argument vectors.
//
// Input: the arguments, separated by 0x00 (at most 64).  Each argument lives
// in a heap block of exactly its size, so that AddressSanitizer sees a read
// past its end.
//
// Properties:
// - the same arguments give the same result;
// - the pass is the sum of its arguments: it stops where the first argument
//   that stops the pass alone (usage or option error) stands, and when none
//   does, every setting is what the arguments give one by one combined: flag
//   bits and switches ORed together, except BACKSLASH_FULL and the -o text,
//   which the last -y/-y- and the last -o decide (the -o text pointing into
//   that argument); operands are noticed wherever
//   they stand;
// - option letters fold: an argument with its a-z made capitals gives the same
//   result (for -o, a -o text at the same place in the argument);
// - no option sets a bit outside its word's table: TransformFlags stays in
//   its six bits; -e sets only the high byte of WidthFlags, -j only its low
//   seven bits and transform bits other than -u and -l.
#include "fuzz_support.h"
#include "options.h"

using namespace kwz;
using namespace kwz_fuzz;

namespace {

struct Args {
  std::vector<char*> argv;  // the program's path, the arguments, a null pointer

  explicit Args(const std::vector<std::string>& args) {
    argv.push_back(copy("kwz"));
    for (const std::string& a : args) argv.push_back(copy(a));
    argv.push_back(nullptr);
  }
  ~Args() {
    for (char* a : argv) delete[] a;
  }
  Args(const Args&) = delete;
  Args& operator=(const Args&) = delete;

  static char* copy(const std::string& s) {
    char* p = new char[s.size() + 1];
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
  }
  int argc() const { return static_cast<int>(argv.size() - 1); }
};

struct Pass {
  OptionPass how;
  Options o;
};

Pass scan(Args& a) {
  Pass p{PASS_DONE, Options{}};
  p.how = scan_options(a.argc(), a.argv.data(), &p.o);
  return p;
}

unsigned char folded_letter(const std::string& arg) {
  const unsigned char c = arg.size() > 1 ? static_cast<unsigned char>(arg[1]) : 0;
  return c >= 'a' && c <= 'z' ? c - 0x20 : c;
}

bool same_settings(const Options& a, const Options& b) {
  return a.width == b.width && a.transform == b.transform && a.cy == b.cy && a.ck == b.ck &&
         a.operands == b.operands;
}

void check_single(const std::string& arg) {
  Args a({arg});
  const Pass p = scan(a);
  FUZZ_CHECK((p.o.transform & ~0x3F) == 0);
  if (p.how == PASS_DONE) {
    FUZZ_CHECK(p.o.operands == (arg.empty() || arg[0] != '-'));
    if (p.o.out_spec) {
      const char* base = a.argv[1];
      FUZZ_CHECK(p.o.out_spec >= base && p.o.out_spec <= base + arg.size());
    }
    const unsigned char letter = arg[0] == '-' ? folded_letter(arg) : 0;
    if (letter == 'E') FUZZ_CHECK((p.o.width & 0x00FF) == 0 && p.o.transform == 0);
    if (letter == 'J')
      FUZZ_CHECK((p.o.width & 0xFF80) == 0 && (p.o.transform & (UPPER_HALF | LOWER_HALF)) == 0);
  }

  // The same argument with its a-z made capitals.
  std::string upper = arg;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  Args b({upper});
  const Pass q = scan(b);
  FUZZ_CHECK(p.how == q.how);
  if (p.how == PASS_DONE) {
    FUZZ_CHECK(same_settings(p.o, q.o));
    FUZZ_CHECK((p.o.out_spec == nullptr) == (q.o.out_spec == nullptr));
    if (p.o.out_spec) FUZZ_CHECK(p.o.out_spec - a.argv[1] == q.o.out_spec - b.argv[1]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  if (size > 0) {
    args.emplace_back();
    for (std::size_t i = 0; i < size && args.size() <= 64; ++i) {
      if (data[i] == 0)
        args.emplace_back();
      else
        args.back() += static_cast<char>(data[i]);
    }
    if (args.size() > 64) args.pop_back();
  }

  Args all(args);
  const Pass p = scan(all);
  const Pass again = scan(all);
  FUZZ_CHECK(p.how == again.how && same_settings(p.o, again.o) && p.o.out_spec == again.o.out_spec);

  // The arguments one by one, combined.
  Options sum;
  OptionPass how = PASS_DONE;
  const char* out_spec = nullptr;
  for (std::size_t i = 0; i < args.size() && how == PASS_DONE; ++i) {
    check_single(args[i]);
    Args one({args[i]});
    const Pass q = scan(one);
    how = q.how;
    if (how != PASS_DONE) break;
    if (args[i][0] == '-' && folded_letter(args[i]) == 'Y')
      sum.width =
          static_cast<WidthFlags>((sum.width & ~BACKSLASH_FULL) | (q.o.width & BACKSLASH_FULL));
    sum.width |= q.o.width & ~BACKSLASH_FULL;
    sum.transform |= q.o.transform;
    sum.cy |= q.o.cy;
    sum.ck |= q.o.ck;
    sum.operands |= q.o.operands;
    // The same place in the argument of the whole vector.
    if (q.o.out_spec) out_spec = all.argv[i + 1] + (q.o.out_spec - one.argv[1]);
  }
  FUZZ_CHECK(p.how == how);
  if (how == PASS_DONE) {
    FUZZ_CHECK(same_settings(p.o, sum));
    FUZZ_CHECK(p.o.out_spec == out_spec);
  }
  return 0;
}

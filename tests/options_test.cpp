// The option pass: which bits and switches each argument leaves.  The effect
// of the bits on text is tested through the binary elsewhere.
#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kwz;

namespace {

// Each test walks a table of argument lists, passes each list through `scan`, and compares the
// returned `Pass` with the expected row. `scan` builds a C-style argument vector, makes one call
// to `scan_options`, and keeps what must outlive that vector. No state passes from one row to the
// next, so rows can be added or reordered freely.
struct Pass {
  OptionPass end;
  Options o;  // o.out_spec is cleared: it pointed into the arguments
  bool has_spec;
  std::string spec;  // the output specification, copied while it was valid
};

// Taking the list by value gives the call its own writable strings. The program name goes in
// before any pointer is taken, since inserting can move the strings. The closing null is not
// counted in the size passed on.
Pass scan(std::vector<std::string> args) {
  args.insert(args.begin(), "kwz");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Pass p;
  p.end = scan_options(static_cast<int>(args.size()), argv.data(), &p.o);
  // Kept apart from the text because a bare -o gives an empty specification, while no -o gives
  // null.
  p.has_spec = p.o.out_spec != nullptr;
  if (p.has_spec) p.spec = p.o.out_spec;
  p.o.out_spec = nullptr;
  return p;
}

}  // namespace

TEST(OptionPass, FlagWords) {
  struct Case {
    std::vector<std::string> args;
    unsigned width, transform;
  };
  // Bits add up from left to right, and -y clears only 0x0080. The last row goes 0x0001, 0x0081,
  // 0x1F81, 0x1F01. Letters after -e or -j replace its default set: -e alone gives 0x1F00, -ePp
  // just 0x0100.
  const std::vector<Case> cases = {
      {{}, 0, 0},
      {{"-e"}, 0x1F00, 0},
      {{"-E"}, 0x1F00, 0},
      {{"-e", "-eh"}, 0x3F00, 0},
      {{"-eo"}, 0x8000, 0},
      {{"-epdaknhso"}, 0xFF00, 0},
      {{"-ePp"}, 0x0100, 0},
      {{"-j"}, 0x0017, 0},
      {{"-Jpd"}, 0x0003, 0},
      {{"-jpdanhks"}, 0x007F, 0},
      {{"-jtu"}, 0, 0x14},
      {{"-jl", "-jr"}, 0, 0x28},
      {{"-e", "-j"}, 0x1F17, 0},
      {{"-u", "-l"}, 0, 0x03},
      {{"-uppercase"}, 0, 0x01},
      {{"-lx"}, 0, 0x02},
      {{"-y-"}, 0x0080, 0},
      {{"-Y-"}, 0x0080, 0},
      {{"-y-", "-y"}, 0, 0},
      {{"-y", "-y-"}, 0x0080, 0},
      {{"-y-x"}, 0x0080, 0},
      {{"-yx"}, 0, 0},
      {{"-jp", "-y-", "-e", "-y"}, 0x1F01, 0},
  };
  for (const Case& c : cases) {
    const Pass p = scan(c.args);
    // The empty row has no first argument to use as a label.
    const std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(p.end, PASS_DONE) << what;
    EXPECT_EQ(p.o.width, c.width) << what;
    EXPECT_EQ(p.o.transform, c.transform) << what;
  }
}

TEST(OptionPass, InspectionSwitches) {
  struct Case {
    std::vector<std::string> args;
    bool cy, ck;
  };
  // The letter after -c decides and the rest is ignored, so -ckcy sets only ck.
  const std::vector<Case> cases = {
      {{"-cy"}, true, false}, {{"-CY"}, true, false},   {{"-cY"}, true, false},
      {{"-ck"}, false, true}, {{"-ckcy"}, false, true}, {{"-cyk"}, true, false},
      {{"-c"}, false, false}, {{"-cx"}, false, false},  {{"-ck", "-cy"}, true, true},
  };
  for (const Case& c : cases) {
    const Pass p = scan(c.args);
    EXPECT_EQ(p.end, PASS_DONE) << c.args[0];
    EXPECT_EQ(p.o.cy, c.cy) << c.args[0];
    EXPECT_EQ(p.o.ck, c.ck) << c.args[0];
  }
}

TEST(OptionPass, OutputSpecificationAndOperands) {
  struct Case {
    std::vector<std::string> args;
    const char* spec;  // null: absent
    bool operands;
  };
  // One equals sign is dropped after -o, and the last -o wins. An empty argument still counts as
  // an operand.
  const std::vector<Case> cases = {
      {{"a"}, nullptr, true},
      {{""}, nullptr, true},
      {{"-o"}, "", false},
      {{"-o="}, "", false},
      {{"-o=out.txt"}, "out.txt", false},
      {{"-oout.txt"}, "out.txt", false},
      {{"-o==x"}, "=x", false},
      {{"-o=a.txt", "-o"}, "", false},
      {{"-o", "-o=a.txt", "f"}, "a.txt", true},
  };
  for (const Case& c : cases) {
    const Pass p = scan(c.args);
    EXPECT_EQ(p.end, PASS_DONE) << c.args[0];
    EXPECT_EQ(p.has_spec, c.spec != nullptr) << c.args[0];
    EXPECT_EQ(p.spec, c.spec ? c.spec : "") << c.args[0];
    EXPECT_EQ(p.o.operands, c.operands) << c.args[0];
  }
}

TEST(OptionPass, StopsAtTheFirstUsageOrError) {
  struct Case {
    std::vector<std::string> args;
    OptionPass end;
  };
  // The first stop decides: -h before -x is usage, the reverse an error. An operand does not end
  // the pass, so -z after f still fails.
  const std::vector<Case> cases = {
      {{"-h"}, PASS_USAGE},      {{"-?"}, PASS_USAGE},       {{"-"}, PASS_USAGE},
      {{"-help"}, PASS_USAGE},   {{"-h", "-x"}, PASS_USAGE}, {{"-x", "-h"}, PASS_ERROR},
      {{"--"}, PASS_ERROR},      {{"-epx"}, PASS_ERROR},     {{"-ee"}, PASS_ERROR},
      {{"-jo"}, PASS_ERROR},     {{"-e1"}, PASS_ERROR},      {{"-a"}, PASS_ERROR},
      {{"f", "-z"}, PASS_ERROR}, {{"-\xE0"}, PASS_ERROR},    {{"-\x82\xA0"}, PASS_ERROR},
  };
  for (const Case& c : cases) EXPECT_EQ(scan(c.args).end, c.end) << c.args[0];
}

// Replays stored inputs through one fuzz target without libFuzzer: built with
// the ordinary compiler, linked with the target's LLVMFuzzerTestOneInput, run
// by ctest.  A property that fails aborts, as under libFuzzer.
//
//   fuzz_replay_<target> [--layout README TARGET] PATH...
//   fuzz_replay_<target> --skip REASON
//
// Each PATH is an input or a directory of them (all its files, in name
// order); a PATH with no input is an error.  With --layout, each input must
// also be read in the order of fields that README's section "Input layouts"
// gives for TARGET.  --skip says REASON and exits 77, which ctest counts as
// skipped.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_support.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define KWZ_REPLAY_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KWZ_REPLAY_SANITIZED 1
#endif
#ifdef KWZ_REPLAY_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Only some targets have it, as libFuzzer allows.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace fs = std::filesystem;

namespace {

std::string current;  // the input being replayed, to name when it fails

void say_which() {
  if (current.empty()) return;
  std::fprintf(stderr, "\nwhile replaying %s\n", current.c_str());
  std::fflush(stderr);
}

void on_fatal_signal(int sig) {
  say_which();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::exit(1);
}

std::string read_bytes(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) fail("cannot read " + path.string());
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The fields of `name` in README's layouts: the words after the name on the
// line "    <name> ..." of an indented block.
std::vector<std::string> fields_of(const std::string& readme, const std::string& name) {
  std::istringstream lines(readme);
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, 4 + name.size() + 1, "    " + name + " ") != 0) continue;
    std::istringstream words(line.substr(4 + name.size()));
    std::vector<std::string> fields;
    for (std::string w; words >> w;) fields.push_back(w);
    return fields;
  }
  fail("no layout for " + name + " in the README");
}

// What Input's reads note for a layout: "width:u16 cut:u8*4 data:rest" reads
// "u16 u8 u8 u8 u8 rest "; "n:u8*1-4" one to four u8; "shape" the fields of
// the line shape; "args:raw" nothing (the target takes the bytes itself).
std::string pattern_of(const std::string& readme, const std::vector<std::string>& fields) {
  static const std::regex field(R"(\w+:(u8|u16|u24|rest|raw)(\*(\d+)(-(\d+))?)?)");
  std::string re;
  for (const std::string& f : fields) {
    std::smatch m;
    if (f == "shape") {
      re += pattern_of(readme, fields_of(readme, "shape"));
    } else if (!std::regex_match(f, m, field)) {
      fail("a layout field that is not name:kind[*count]: " + f);
    } else if (m[1] != "raw") {
      const std::string count = !m[2].matched  ? "{1}"
                                : m[4].matched ? "{" + m[3].str() + "," + m[5].str() + "}"
                                               : "{" + m[3].str() + "}";
      re += "(?:" + m[1].str() + " )" + count;
    }
  }
  return re;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "--skip") {
    std::printf("%s\n", args[1].c_str());
    return 77;
  }
  std::string layout_name, pattern;
  if (args.size() >= 3 && args[0] == "--layout") {
    const std::string readme = read_bytes(args[1]);
    layout_name = args[2];
    pattern = pattern_of(readme, fields_of(readme, layout_name));
    args.erase(args.begin(), args.begin() + 3);
  }
  if (args.empty()) fail("usage: fuzz_replay_<target> [--layout README TARGET] PATH...");

  std::vector<fs::path> inputs;
  for (const std::string& a : args) {
    std::vector<fs::path> found;
    if (fs::is_directory(a)) {
      for (const auto& e : fs::directory_iterator(a))
        if (e.is_regular_file()) found.push_back(e.path());
      std::sort(found.begin(), found.end());
    } else if (fs::is_regular_file(a)) {
      found.push_back(a);
    }
    if (found.empty()) fail("no stored input in " + a);
    inputs.insert(inputs.end(), found.begin(), found.end());
  }

  for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) std::signal(sig, on_fatal_signal);
#ifdef KWZ_REPLAY_SANITIZED
  __sanitizer_set_death_callback(say_which);
#endif
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);

  const std::regex reads(pattern);
  std::string log;
  if (!layout_name.empty()) kwz_fuzz::read_log() = &log;
  for (const fs::path& path : inputs) {
    current = path.string();
    const std::string data = read_bytes(path);
    log.clear();
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    if (!layout_name.empty() && !std::regex_match(log, reads))
      fail(current + ": the target read \"" + log + "\", not the layout of " + layout_name +
           " in the README (" + pattern + ")");
  }
  current.clear();
  std::printf("%zu stored inputs replayed%s\n", inputs.size(),
              layout_name.empty() ? "" : ", each read as the README's layout gives");
  return 0;
}

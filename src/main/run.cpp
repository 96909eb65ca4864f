#include "run.h"

#include <sys/stat.h>

#include <cerrno>

#include "filters.h"
#include "in_place.h"
#include "say.h"

namespace kwz {

namespace {

bool is_operand(const char* arg) { return arg[0] != '-'; }

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opening the -o file empties it, so it must not be one of the inputs: refuse
// before anything is created.  Only an existing regular file can lose content.
void refuse_output_that_is_input(const char* path, int argc, char** argv, bool operands) {
  struct stat out;
  if (stat(path, &out) != 0 || !S_ISREG(out.st_mode)) return;
  bool clash = false;
  struct stat in;
  if (!operands) {
    clash = fstat(0, &in) == 0 && same_file(in, out);
  } else {
    for (int i = 1; i < argc && !clash; ++i)
      clash = is_operand(argv[i]) && stat(argv[i], &in) == 0 && same_file(in, out);
  }
  if (clash) exit_refusing(path, MSG_OUTPUT_IS_INPUT);
}

void run_filter(TextStream* in, TextStream* out, const Options& o, const char* name) {
  if (o.cy)
    report_backslash_lines(in, name);
  else if (o.ck)
    report_double_byte_lines(in, name);
  else
    filter_stream(in, out, o.width, o.transform, name);
}

}  // namespace

TextStream* open_or_exit(const char* path, char mode) {
  TextStream* s = text_open(path, mode);
  if (!s) exit_cannot_open(path, errno);
  return s;
}

void exit_cannot_open(const char* path, int err) {
  say(MSG_OPEN_FAILED_1);
  say(path);
  say(MSG_OPEN_FAILED_2);
  exit_process(err);
}

void exit_refusing(const char* path, const Message& why) {
  say(MSG_OPEN_FAILED_1);
  say(path);
  fail_and_exit(why, 1);
}

int run(int argc, char** argv, const Options& o) {
  const OutputMode mode = !o.out_spec ? OUT_STDOUT : *o.out_spec ? OUT_FILE : OUT_IN_PLACE;
  TextStream* out = text_stdout();
  if (mode == OUT_FILE) {
    refuse_output_that_is_input(o.out_spec, argc, argv, o.operands);
    out = open_or_exit(o.out_spec, 'w');
  }
  // An inspection writes nothing into a work file, so it never rewrites.
  const bool in_place = mode == OUT_IN_PLACE && !o.cy && !o.ck;

  if (!o.operands) {
    run_filter(text_stdin(), out, o, "<stdin>");
  } else {
    for (int i = 1; i < argc; ++i) {
      const char* operand = argv[i];
      if (!is_operand(operand)) continue;
      TextStream* in = open_or_exit(operand, 'r');
      TextStream* work = in_place ? begin_in_place(operand) : nullptr;
      run_filter(in, work ? work : out, o, operand);
      text_close(in);
      if (work) finish_in_place(operand, work);
    }
  }

  if (mode == OUT_FILE && !text_close(out)) fail_and_exit(MSG_OUTPUT_ERROR, 1);
  if (!text_flush(text_stdout())) fail_and_exit(MSG_OUTPUT_ERROR, 1);
  return 0;
}

}  // namespace kwz

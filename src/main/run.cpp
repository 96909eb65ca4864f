/*
 * Picks the destination of the output from the -o text, then passes standard input or the
 * operands, in argv order, through one filter or report. Checks that can refuse the run come
 * before the step that would empty or replace a file. Failures end the process inside the helpers,
 * so the callers carry on without testing for them.
 */
#include "run.h"

#include "filters.h"
#include "in_place.h"
#include "say.h"

namespace kwz {

namespace {

bool is_operand(const char* arg) { return arg[0] != '-'; }

// Opening the -o file empties it, so it must not be one of the inputs: refuse
// before anything is created.  Only an existing regular file can lose content.
void refuse_output_that_is_input(const char* path, int argc, char** argv, bool operands) {
  FileInfo out;
  if (path_info(path, &out) != ST_OK || !out.regular) return;
  bool clash = false;
  FileInfo in;
  // Without operands the input is standard input, which may be redirected from the very file that
  // -o names.
  if (!operands) {
    clash = file_info(std_input(), &in) == ST_OK && same_file(in, out);
  } else {
    for (int i = 1; i < argc && !clash; ++i)
      clash = is_operand(argv[i]) && path_info(argv[i], &in) == ST_OK && same_file(in, out);
  }
  if (clash) exit_refusing(path, MSG_OUTPUT_IS_INPUT);
}

void run_filter(TextStream* in, TextStream* out, const Options& o, const char* name) {
  // cy is tested first, so with both -cy and -ck only the backslash report runs. Neither report is
  // given the output stream.
  if (o.cy)
    report_backslash_lines(in, name);
  else if (o.ck)
    report_double_byte_lines(in, name);
  else
    filter_stream(in, out, o.width, o.transform, name);
}

}  // namespace

TextStream* open_or_exit(const char* path, char mode) {
  Status st = ST_OK;
  TextStream* s = text_open(path, mode, &st);
  if (!s) exit_cannot_open(path, st);
  return s;
}

void exit_cannot_open(const char* path, Status err) {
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
  // Null is standard output, "a.txt" is a file, and "" rewrites in place. With "" but no operands,
  // standard input still goes to standard output.
  const OutputMode mode = !o.out_spec ? OUT_STDOUT : *o.out_spec ? OUT_FILE : OUT_IN_PLACE;
  TextStream* out = text_stdout();
  if (mode == OUT_FILE) {
    refuse_output_that_is_input(o.out_spec, argc, argv, o.operands);
    out = open_or_exit(o.out_spec, 'w');
  }
  // An inspection writes nothing into a work file, so it never rewrites.
  const bool in_place = mode == OUT_IN_PLACE && !o.cy && !o.ck;
  // The whole list is checked before the first rewrite, so a clash at a later operand is found
  // while the earlier ones are still untouched.
  if (in_place) refuse_clashes(argc, argv);

  if (!o.operands) {
    run_filter(text_stdin(), out, o, "<stdin>");
  } else {
    for (int i = 1; i < argc; ++i) {
      const char* operand = argv[i];
      if (!is_operand(operand)) continue;
      if (in_place) {
        Rewrite rw;
        begin_in_place(&rw, operand);
        run_filter(rw.in, rw.work, o, operand);
        finish_in_place(&rw);
        continue;
      }
      TextStream* in = open_or_exit(operand, 'r');
      run_filter(in, out, o, operand);
      text_close(in);
    }
  }

  // Buffered text may fail to be written only now, so both results count towards the exit status.
  if (mode == OUT_FILE && !text_close(out)) fail_and_exit(MSG_OUTPUT_ERROR, 1);
  if (!text_flush(text_stdout())) fail_and_exit(MSG_OUTPUT_ERROR, 1);
  return 0;
}

}  // namespace kwz

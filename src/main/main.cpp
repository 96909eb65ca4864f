// kwz: converts Shift JIS text between half-width and full-width forms.
#include "options.h"
#include "platform.h"
#include "run.h"

int main(int argc, char** argv) {
  kwz::platform_start(&argc, &argv);
  const kwz::Options options = kwz::parse_options(argc, argv);
  return kwz::run(argc, argv, options);
}

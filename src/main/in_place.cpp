#include "in_place.h"

#include "say.h"

namespace kwz {

// Not built yet: refuse rather than touch the operand.
TextStream* begin_in_place(const char*) {
  say("kwz: in-place rewrite (-o without a path) is not available yet\n");
  exit_process(1);
}

void finish_in_place(const char*, TextStream*) {}

}  // namespace kwz

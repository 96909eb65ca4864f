// Following kwz system call by system call, to kill it on entering any one
// of them: the harness of the tests that kill a rewrite at every call that
// can change a file.  POSIX only (ptrace), and only where the calls are
// known (KWZ_TEST_TRACE_CALLS).
#ifndef KWZ_TEST_TRACE_POSIX_H
#define KWZ_TEST_TRACE_POSIX_H

#include <string>
#include <vector>

#include "launch.h"

#if defined(__linux__) && defined(__x86_64__)
#define KWZ_TEST_TRACE_CALLS 1

namespace kwz_test {

// Runs kwz with `args` as `how` says, under ptrace, and kills it on entering
// the `kill_at`-th system call that can change a file (counting from 1; 0:
// never).  Returns its status (126 where tracing is not permitted) and in
// *calls how many such calls it entered.
int trace_kwz(const std::vector<std::string>& args, const Launch& how, int kill_at, int* calls);

}  // namespace kwz_test

#endif
#endif

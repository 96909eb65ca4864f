// Following kwz system call by system call, to kill it on entering any one
// of them: the harness of the tests that kill a rewrite at every call that
// can change a file.  POSIX only (ptrace), and only where the calls are
// known (KWZ_TEST_TRACE_CALLS).
#ifndef KWZ_TEST_TRACE_POSIX_H
#define KWZ_TEST_TRACE_POSIX_H

#include <functional>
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

// Which system calls a trace counts: those that can change a file, or those
// and every call that looks at a file or a name too (opens for reading,
// stat calls, attribute reads).
enum class Calls { CHANGING, LOOKING_OR_CHANGING };

// Runs kwz as trace_kwz does, counting the calls `which` names, and on
// entering the `at`-th of them (from 1; 0: never) runs `act` while kwz waits
// there; kwz is killed then if `act` returns true, else it goes on.  Returns
// its status (126 where tracing is not permitted) and in *calls how many
// such calls it entered.
int trace_kwz_at(const std::vector<std::string>& args, const Launch& how, Calls which, int at,
                 const std::function<bool()>& act, int* calls);

}  // namespace kwz_test

#endif
#endif

// ptrace on Linux, x86-64: kwz stopped on entering system calls.
#include "trace_posix.h"

#ifdef KWZ_TEST_TRACE_CALLS
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>

#include <set>

namespace kwz_test {

namespace {

// Whether system call `nr` with the registers `r` can change a file: every
// write, every open for writing, and every call that creates, removes,
// renames, links, truncates, syncs or changes the attributes of a file.
bool changes_files(const user_regs_struct& r) {
  // On entry to a call the number is in orig_rax; rax is kept for the result.
  const long nr = static_cast<long>(r.orig_rax);
  // O_RDONLY is 0 and has no bit to test, so an open counts when it has any of these bits:
  // O_RDONLY | O_CREAT counts, O_RDONLY | O_CLOEXEC does not.
  const int write_flags = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC;
  // The flags are the second argument of open (rsi) but the third of openat (rdx), which takes a
  // directory descriptor first.
  if (nr == SYS_open) return (r.rsi & write_flags) != 0;
  if (nr == SYS_openat) return (r.rdx & write_flags) != 0;
  // These count whatever their arguments, so a write to standard output or standard error is
  // counted like one to a file.
  static const std::set<long> calls = {SYS_write,
                                       SYS_pwrite64,
                                       SYS_writev,
                                       SYS_pwritev,
                                       SYS_creat,
                                       SYS_unlink,
                                       SYS_unlinkat,
                                       SYS_rename,
                                       SYS_renameat,
                                       SYS_renameat2,
                                       SYS_link,
                                       SYS_linkat,
                                       SYS_symlink,
                                       SYS_symlinkat,
                                       SYS_mkdir,
                                       SYS_mkdirat,
                                       SYS_rmdir,
                                       SYS_truncate,
                                       SYS_ftruncate,
                                       SYS_fsync,
                                       SYS_fdatasync,
                                       SYS_sync_file_range,
                                       SYS_fchmod,
                                       SYS_fchmodat,
                                       SYS_chmod,
                                       SYS_fchown,
                                       SYS_fchownat,
                                       SYS_chown,
                                       SYS_lchown,
                                       SYS_sendfile,
                                       SYS_copy_file_range,
                                       SYS_splice,
                                       SYS_fallocate,
                                       SYS_setxattr,
                                       SYS_lsetxattr,
                                       SYS_fsetxattr,
                                       SYS_removexattr,
                                       SYS_lremovexattr,
                                       SYS_fremovexattr,
                                       SYS_flock};
  return calls.count(nr) != 0;
}

// Whether the call looks at a file or a name without changing anything.
bool looks(const user_regs_struct& r) {
  // Opens are listed whatever their flags. One for writing satisfies changes_files() too, but the
  // caller joins the two tests with ||, so it still counts once.
  static const std::set<long> calls = {
      SYS_open,      SYS_openat,    SYS_stat,      SYS_lstat,      SYS_fstat,      SYS_newfstatat,
      SYS_statx,     SYS_access,    SYS_faccessat, SYS_readlink,   SYS_readlinkat, SYS_getxattr,
      SYS_lgetxattr, SYS_fgetxattr, SYS_listxattr, SYS_llistxattr, SYS_flistxattr, SYS_fcntl};
  return calls.count(static_cast<long>(r.orig_rax)) != 0;
}

}  // namespace

// The action returns true, so reaching call `kill_at` kills kwz. With 0 the run goes to its end
// and *calls gives the number of places where a later run can be killed.
int trace_kwz(const std::vector<std::string>& args, const Launch& how, int kill_at, int* calls) {
  return trace_kwz_at(
      args, how, Calls::CHANGING, kill_at, [] { return true; }, calls);
}

// Resumes kwz from stop to stop, sorts each stop into exec, signal or system call, and counts the
// matching calls on entry only.
int trace_kwz_at(const std::vector<std::string>& args, const Launch& how, Calls which, int at,
                 const std::function<bool()>& act, int* calls) {
  Launch traced = how;
  traced.traced = true;
  const pid_t pid = start_kwz(args, traced).pid;
  *calls = 0;
  if (pid < 0) return -1;
  int st = 0;
  waitpid(pid, &st, 0);  // stopped before exec
  // A child that ended instead of stopping has nothing to trace; its own exit status is the
  // answer.
  if (!WIFSTOPPED(st)) return status_of(st);
  // TRACESYSGOOD marks system call stops with 0x80, TRACEEXEC reports the exec as an event of its
  // own, and EXITKILL keeps kwz from outliving a test that dies.
  ptrace(PTRACE_SETOPTIONS, pid, nullptr,
         PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
  bool exec_done = false, in_call = false;
  int seen = 0, signal_to_pass = 0;
  for (;;) {
    // Runs to the next entry to or return from a system call, or to a signal, delivering the
    // signal held from the last stop (0: none).
    ptrace(PTRACE_SYSCALL, pid, nullptr,
           reinterpret_cast<void*>(static_cast<long>(signal_to_pass)));
    // Cleared so that one signal is not delivered again at the next resume.
    signal_to_pass = 0;
    if (waitpid(pid, &st, 0) < 0 || WIFEXITED(st) || WIFSIGNALED(st)) break;
    if (!WIFSTOPPED(st)) continue;
    const int sig = WSTOPSIG(st);
    // An event stop carries the event number above the signal: with SIGTRAP 5 and the exec event
    // 4, st >> 8 is 0x0405. Calls before it belong to the launch, not to kwz, and are not counted.
    if (st >> 8 == (SIGTRAP | PTRACE_EVENT_EXEC << 8)) {
      exec_done = true;
      continue;
    }
    // A system call stop shows as 0x85. Anything else is a signal, passed on so that kwz meets it
    // as it would untraced, save SIGSTOP and SIGTRAP, which are dropped.
    if (sig != (SIGTRAP | 0x80)) {
      if (sig != SIGSTOP && sig != SIGTRAP) signal_to_pass = sig;
      continue;
    }
    // Entry and return stops look alike and alternate, so this must flip at each one, even before
    // the exec; skipping one would make later returns count as entries.
    in_call = !in_call;
    if (!in_call || !exec_done) continue;
    user_regs_struct regs;
    if (ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0) continue;
    if (!changes_files(regs) && !(which == Calls::LOOKING_OR_CHANGING && looks(regs))) continue;
    // `seen` starts at 1 for the first match, so `at` 0 never fires. `act` runs only at call `at`,
    // before the kernel carries that call out; a kill here leaves the files as the earlier calls
    // made them.
    if (++seen == at && act()) {
      kill(pid, SIGKILL);
      // Reaps the killed process and puts the death by SIGKILL in `st` for the status returned
      // below.
      waitpid(pid, &st, 0);
      break;
    }
  }
  *calls = seen;
  return status_of(st);
}

}  // namespace kwz_test
#endif

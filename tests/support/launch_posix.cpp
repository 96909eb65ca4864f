// The launcher's system calls on POSIX systems (Linux): fork and exec, the
// child's descriptors, limits and user, ptrace for the peak memory.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "kwz_test.h"

extern char** environ;

namespace kwz_test {

namespace fs = std::filesystem;

namespace {

constexpr unsigned NOBODY = 65534;

// A copy of the binary that user 65534 can run wherever the build tree lies
// (under a folder of mode 0700, say): in a directory of mode 0755 of its own
// in the temporary directory, removed when the tests end.
struct NobodyCopy {
  std::string dir, binary;
  NobodyCopy() {
    std::string name = (fs::temp_directory_path() / "kwz-nobody-XXXXXX").string();
    if (!mkdtemp(name.data())) return;
    dir = name;
    binary = dir + "/kwz";
    std::error_code ec;
    fs::copy_file(KWZ_BINARY, binary, fs::copy_options::overwrite_existing, ec);
    fs::permissions(dir, fs::perms(0755), ec);
    fs::permissions(binary, fs::perms(0755), ec);
  }
  ~NobodyCopy() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

const std::string& nobody_binary() {
  static const NobodyCopy copy;
  return copy.binary;
}

// The environment of the child: ours with `extra` set, made before the fork
// (the child may only make async-signal-safe calls).
std::vector<std::string> child_environment(const Launch& how) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  std::vector<std::string> extra = how.env;
  if (how.traced || how.measured) {
    // The address sanitizer's leak check at exit traces the process itself,
    // which fails under a tracer of our own; nothing else about it matters.
    const char* old = std::getenv("ASAN_OPTIONS");
    extra.push_back(std::string("ASAN_OPTIONS=") + (old ? std::string(old) + ":" : "") +
                    "detect_leaks=0");
  }
  for (const std::string& e : extra) {
    const std::string name = e.substr(0, e.find('=') + 1);
    bool replaced = false;
    for (std::string& have : env)
      if (have.compare(0, name.size(), name) == 0) have = e, replaced = true;
    if (!replaced) env.push_back(e);
  }
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// Every descriptor from 3 on, but `keep`: kwz starts with exactly three (for
// an exact descriptor limit).
void close_from_3(int keep) {
#ifdef SYS_close_range
  if (keep > 3 && syscall(SYS_close_range, 3, keep - 1, 0) == 0 &&
      syscall(SYS_close_range, keep + 1, ~0u, 0) == 0)
    return;
  if (keep == 3 && syscall(SYS_close_range, 4, ~0u, 0) == 0) return;
#endif
  for (int fd = 3; fd < 1024; ++fd)
    if (fd != keep) close(fd);
}

long peak_kb(pid_t pid) {
  const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  const std::size_t at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + 6, nullptr, 10);
}

}  // namespace

int status_of(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st); }

Child start_kwz(const std::vector<std::string>& args, const Launch& how) {
  std::vector<std::string> argv_s = emulator_words();
  argv_s.push_back(how.as_nobody ? nobody_binary() : std::string(KWZ_BINARY));
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<std::string> env_s = child_environment(how);
  const std::vector<char*> argv = pointers(argv_s), envp = pointers(env_s);
  const bool ptraced = how.traced || how.measured;

  int told[2];  // the child says whether it is traced
  if (pipe2(told, O_CLOEXEC) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDWR);
    const int in = how.stdin_fd >= 0         ? how.stdin_fd
                   : !how.stdin_path.empty() ? open(how.stdin_path.c_str(), O_RDONLY)
                                             : null_fd;
    const int out = how.stdout_fd >= 0 ? how.stdout_fd
                    : !how.stdout_path.empty()
                        ? open(how.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                        : null_fd;
    if (null_fd < 0 || in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0) _exit(127);
    if (!how.cwd.empty() && chdir(how.cwd.c_str()) != 0) _exit(127);
    close_from_3(told[1]);
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, how.limit == Limit::FILE_SIZE ? SIG_IGN : SIG_DFL);
    if (how.limit != Limit::NONE) {
      const rlimit rl{how.limit_value, how.limit_value};
      if (setrlimit(how.limit == Limit::FILE_SIZE ? RLIMIT_FSIZE : RLIMIT_NOFILE, &rl) != 0)
        _exit(127);
    }
    if (how.slow && nice(19) == -1) {
    }
    if (how.as_nobody && (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0))
      _exit(127);
    char traced = 0;
    if (ptraced) {
      traced = ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0;
      if (!traced && how.traced) _exit(126);
    }
    if (write(told[1], &traced, 1) != 1) _exit(127);
    if (traced) raise(SIGSTOP);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(told[1]);
  char traced = 0;
  if (pid < 0 || read(told[0], &traced, 1) != 1) traced = 0;
  close(told[0]);
  Child c{pid, false};
  if (traced && how.measured && !how.traced) {
    // Let it go past its exec, on to its exit, where wait_kwz takes its
    // figures.
    int st = 0;
    waitpid(pid, &st, 0);
    ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
    ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    waitpid(pid, &st, 0);
    if (WIFSTOPPED(st)) ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    c.measuring = true;
  }
  return c;
}

// Where kwz runs measured, its peak memory is its own figure, taken as it
// exits: the usage that wait4 reports would also count the pages of this
// process, which the child shares until it calls exec.
Result wait_kwz(Child& c) {
  Result r;
  if (c.pid < 0) return r;
  int st = 0;
  if (!c.measuring) {
    while (waitpid(c.pid, &st, 0) < 0 && errno == EINTR) {
    }
  } else {
    for (;;) {
      if (waitpid(c.pid, &st, 0) < 0 || WIFEXITED(st) || WIFSIGNALED(st)) break;
      long pass = 0;
      if (st >> 16 == PTRACE_EVENT_EXIT)
        r.max_kb = peak_kb(c.pid);
      else if (st >> 16 == 0 && WSTOPSIG(st) != SIGTRAP)
        pass = WSTOPSIG(st);
      ptrace(PTRACE_CONT, c.pid, nullptr, reinterpret_cast<void*>(pass));
    }
  }
  r.status = status_of(st);
  c.pid = -1;
  return r;
}

bool has_ended(Child& c, int* status) {
  int st = 0;
  if (c.pid < 0 || waitpid(c.pid, &st, WNOHANG) != c.pid) return false;
  *status = status_of(st);
  c.pid = -1;
  return true;
}

bool stop_kwz(const Child& c) { return c.pid > 0 && kill(c.pid, SIGSTOP) == 0; }
bool resume_kwz(const Child& c) { return c.pid > 0 && kill(c.pid, SIGCONT) == 0; }
bool kill_kwz(const Child& c) { return c.pid > 0 && kill(c.pid, SIGKILL) == 0; }

std::string nobody_cannot_run_in(const std::string& dir) {
  Launch how;
  how.cwd = dir;
  how.as_nobody = true;
  Child c = start_kwz({"-h"}, how);
  const int status = wait_kwz(c).status;
  if (status == 0) return "";
  return "user " + std::to_string(NOBODY) + " cannot run " + nobody_binary() + " in " + dir +
         " (status " + std::to_string(status) + ")";
}

bool open_pipe(int fds[2]) { return pipe2(fds, O_CLOEXEC) == 0; }

int open_read(const std::string& path) { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }

int open_write(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

void close_fd(int fd) {
  if (fd >= 0) close(fd);
}

bool write_fd(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

long read_fd(int fd, char* data, std::size_t n) {
  for (;;) {
    const ssize_t got = read(fd, data, n);
    if (got >= 0 || errno != EINTR) return static_cast<long>(got);
  }
}

void no_signal_on_broken_pipe() { signal(SIGPIPE, SIG_IGN); }

}  // namespace kwz_test

// Starting the built kwz from a test: the one launcher every test uses.  The
// system calls behind it are all in launch_posix.cpp; the Windows build swaps
// that one file for launch_windows.cpp.  The fields and functions marked
// "POSIX only" have no counterpart there: the tests that use them are left
// out of that build.  Those marked "Windows only" have none on POSIX.
#ifndef KWZ_TEST_LAUNCH_H
#define KWZ_TEST_LAUNCH_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace kwz_test {

struct Result {
  std::string out;   // what kwz wrote to standard output, where it was captured
  int status = -1;   // exit status, or 128 + the number of the signal that ended it
  long max_kb = -1;  // peak resident memory of kwz itself, where measured and possible
};

constexpr int KILLED = 128 + 9;  // as SIGKILL ends a process

enum class Limit { NONE, OPEN_FILES, FILE_SIZE };

// How kwz is started: Launch{dir} runs it in dir, Launch{dir, in, out} with
// files for standard input and output too; the other fields are set by name.
// The descriptors stay the caller's: it closes them after the start.
struct Launch {
  Launch() = default;
  Launch(std::string dir, std::string in = "", std::string out = "")
      : cwd(std::move(dir)), stdin_path(std::move(in)), stdout_path(std::move(out)) {}

  std::string cwd;               // working directory (default: the caller's)
  std::string stdin_path;        // file for standard input (default: run_kwz's input, else empty)
  std::string stdout_path;       // file for standard output, emptied (default: captured by run_kwz)
  int stdin_fd = -1;             // or a descriptor for standard input (a pipe's end)
  int stdout_fd = -1;            // or for standard output
  std::vector<std::string> env;  // NAME=value, added to kwz's environment
  Limit limit = Limit::NONE;     // POSIX only: a resource limit, soft and hard, of `limit_value`:
  unsigned long long limit_value = 0;  // descriptors or bytes (a write past the file
                                       // size limit fails with EFBIG then, no signal)
  bool slow = false;       // at the lowest priority, so that a test can catch it mid-way
  bool measured = false;   // its peak memory is taken as it exits (Result::max_kb)
  bool as_nobody = false;  // POSIX only: as user and group 65534, no other groups,
                           // from a copy of the binary that user can reach
  bool traced = false;     // POSIX only: stops itself before exec for a tracer
                           // (trace_posix.h); exits 126 where tracing is not permitted
  std::string tail;        // Windows only: the command tail (UTF-8) as cmd.exe hands it
                           // over, quotes, ^ and wildcards unread, instead of the arguments
};

// A started kwz.  `pid` is its process id.
struct Child {
  int pid = -1;
  bool measuring = false;  // wait_kwz follows it under ptrace to its exit
};

// Starts kwz with `args` (not including the program name).  Standard input
// and output default to the null device, standard error is this process's,
// every other descriptor is closed.
Child start_kwz(const std::vector<std::string>& args, const Launch& how = {});

// Waits for kwz to end: its status, and its peak memory where measured.
Result wait_kwz(Child& c);

// Whether kwz has ended, without waiting; if so, its status in *status.
bool has_ended(Child& c, int* status);

// Stops, resumes or kills kwz (SIGSTOP, SIGCONT, SIGKILL); false on failure.
// A kwz that kill_kwz ended has the status KILLED.
bool stop_kwz(const Child& c);
bool resume_kwz(const Child& c);
bool kill_kwz(const Child& c);

// Runs kwz to its end with `input` on standard input (unless `how` names a
// file or descriptor) and captures standard output (unless `how` names one).
Result run_kwz(const std::vector<std::string>& args, const std::string& input = "",
               const Launch& how = {});

// The words that come before kwz's path when kwz runs under an emulator (a
// build for another machine, KWZ_EMULATOR), else none.  Under an emulator a
// tracer or a measure of kwz sees the emulator's system calls and memory.
std::vector<std::string> emulator_words();

// kwz as words for a shell: the emulator's words where there is one, then
// kwz's path, each quoted.
std::string kwz_shell_words();

// The status as the tests see it (exit status, or 128 + signal number) of a
// wait status that waitpid gave.
int status_of(int wait_status);

// Why user 65534 could not run kwz in `dir` (the directory or the copy of
// the binary out of its reach), or "" when it can.  POSIX only.
std::string nobody_cannot_run_in(const std::string& dir);

// Descriptors for standard input and output, closed on exec: a pipe (false
// on failure), a file to read, a file to write (created or emptied); -1 on
// failure.
bool open_pipe(int fds[2]);
int open_read(const std::string& path);
int open_write(const std::string& path);
void close_fd(int fd);
// Writes all of `n` bytes, or fails (the reader went away); reads up to `n`
// bytes (0 at the end, -1 on failure).  Interrupted calls are resumed.
bool write_fd(int fd, const char* data, std::size_t n);
long read_fd(int fd, char* data, std::size_t n);

// From now on a write to a pipe whose reader went away fails (EPIPE) instead
// of ending this process with SIGPIPE; kwz itself still gets the signal.
void no_signal_on_broken_pipe();

}  // namespace kwz_test

#endif

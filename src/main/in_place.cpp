#include "in_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "run.h"
#include "say.h"

#ifndef PATH_MAX
#define PATH_MAX 4096
#endif

namespace kwz {

namespace {

// The system opens no path of PATH_MAX bytes or more, so an operand that was
// opened has fewer; a new extension adds at most "." and three letters.
constexpr std::size_t NAME_SIZE = PATH_MAX + 4;
char work_name[NAME_SIZE];
char backup_name[NAME_SIZE];

// One rewrite at a time: what begin_in_place leaves for finish_in_place.
int work_fd = -1;
struct stat operand_stat;

// Copies `operand` into `name` with the extension `ext`; false when the result
// would not fit (never for a name the system has opened).
bool build_name(char* name, const char* operand, const char* ext) {
  const std::size_t len = std::strlen(operand);
  if (len + 1 + std::strlen(ext) + 1 > NAME_SIZE) return false;
  std::memcpy(name, operand, len + 1);
  replace_extension(name, ext);
  return true;
}

bool same_file(const struct stat& st, const char* path) {
  struct stat other;
  return stat(path, &other) == 0 && other.st_dev == st.st_dev && other.st_ino == st.st_ino;
}

// The rewritten file is to be the operand's own: its owner and group where
// the system lets us (always as root), and its permission bits, without the
// group's when the group could not be kept, since they would open the text to
// another group.  What fails here leaves the file more private, never less.
void take_operand_attributes(int fd) {
  if (fchown(fd, operand_stat.st_uid, operand_stat.st_gid) != 0 &&
      fchown(fd, static_cast<uid_t>(-1), operand_stat.st_gid) != 0) {
  }
  mode_t mode = operand_stat.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO);
  struct stat now;
  if (fstat(fd, &now) != 0 || now.st_gid != operand_stat.st_gid) mode &= ~S_IRWXG;
  if (fchmod(fd, mode) != 0) {
  }
}

// Makes the renames durable too.  Best effort: not every file system can sync
// a directory, and the rewrite is complete either way.  The directory's name
// goes into the backup-name buffer, free again by now.
void sync_directory(const char* operand) {
  const char* slash = std::strrchr(operand, '/');
  const char* dir = ".";
  if (slash) {
    const std::size_t len = static_cast<std::size_t>(slash - operand) + 1;
    std::memcpy(backup_name, operand, len);
    backup_name[len] = '\0';
    dir = backup_name;
  }
  const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  if (fsync(fd) != 0) {
  }
  close(fd);
}

}  // namespace

TextStream* begin_in_place(const char* operand) {
  if (stat(operand, &operand_stat) != 0) exit_cannot_open(operand, errno);
  // Only a regular file is rewritten: a device or a pipe would be moved aside
  // and replaced by a plain file.
  if (!S_ISREG(operand_stat.st_mode)) exit_refusing(operand, MSG_IN_PLACE_NOT_REGULAR);
  if (!build_name(work_name, operand, "TMP") || !build_name(backup_name, operand, "bak"))
    exit_cannot_open(operand, ENAMETOOLONG);
  // The steps below would empty or delete the operand itself.
  if (same_file(operand_stat, work_name) || same_file(operand_stat, backup_name))
    exit_refusing(operand, MSG_IN_PLACE_SELF);

  // Never write through what stands at the work name: a planted link would
  // make us empty another file.  Remove the entry, then create the file anew,
  // readable by nobody else until it takes the operand's mode.
  if (unlink(work_name) != 0 && errno != ENOENT) exit_cannot_open(work_name, errno);
  const int fd = open(work_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) exit_cannot_open(work_name, errno);
  TextStream* work = text_fdopen(fd, 'w');
  if (!work) {
    close(fd);
    unlink(work_name);
    exit_cannot_open(work_name, EMFILE);
  }
  work_fd = fd;
  return work;
}

void finish_in_place(const char* operand, TextStream* work) {
  // The text must be safely on disk before the operand's name moves to it, so
  // that no crash can leave that name on a half-written file.
  bool written = text_flush(work);
  if (written) {
    take_operand_attributes(work_fd);
    written = fsync(work_fd) == 0 || errno == EINVAL;
  }
  written = text_close(work) && written;
  work_fd = -1;
  if (!written) fail_and_exit(MSG_OUTPUT_ERROR, 1);

  unlink(backup_name);  // there may be none
  // The backup is made as a second name of the operand, so that the operand's
  // name never goes missing: the rename below then replaces it in one step,
  // and a crash at any moment leaves it old or new, never absent.  Where that
  // link cannot be made, the operand itself moves to the backup name.
  if (link(operand, backup_name) != 0) rename_or_exit(operand, backup_name);
  rename_or_exit(work_name, operand);
  sync_directory(operand);
}

void rename_or_exit(const char* old_name, const char* new_name) {
  if (std::rename(old_name, new_name) == 0) return;
  const int err = errno;
  say(old_name);
  say(MSG_RENAME_FAILED_1);
  say(new_name);
  say(MSG_RENAME_FAILED_2);
  exit_process(err);
}

const char* last_component(const char* path) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(path);
  const unsigned char* start = p;
  while (*p) {
    // A lead byte pairs only with a valid trail byte, so 表 (0x95 0x5C) is one
    // character, while a "/" after a byte of a UTF-8 name still separates.
    if (is_lead_byte(p[0]) && is_trail_byte(p[1])) {
      p += 2;
      continue;
    }
    if (*p == ':' || *p == '/' || *p == '\\') start = p + 1;
    ++p;
  }
  return reinterpret_cast<const char*>(start);
}

char* replace_extension(char* path, const char* ext) {
  char* const base = path + (last_component(path) - path);
  char* const end = base + std::strlen(base);
  // 0x2E is never a trail byte, so a plain search from the end is exact.
  char* after_dot = end;
  while (after_dot > base && after_dot[-1] != '.') --after_dot;
  if (after_dot == base) {
    *end = '.';
    after_dot = end + 1;
  }
  std::memcpy(after_dot, ext, std::strlen(ext) + 1);
  return path;
}

}  // namespace kwz

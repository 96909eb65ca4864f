// The platform interface on POSIX systems (Linux first: O_PATH, O_TMPFILE,
// /proc/self/fd; each with the fallback that other systems need).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform.h"

#ifndef O_PATH
#define O_PATH O_RDONLY
#endif

namespace kwz {

namespace {

// The POSIX number of the failure in errno.  Linux's numbers are those
// already; another system's are mapped for the failures users meet most.
Status failure() {
  switch (errno) {
    case 0:
      return 1;
    case ENOENT:
      return ST_NOT_FOUND;
    case EACCES:
      return ST_DENIED;
    case EEXIST:
      return ST_EXISTS;
    case ENOTDIR:
      return ST_NOT_DIRECTORY;
    case EISDIR:
      return ST_IS_DIRECTORY;
    case EINVAL:
      return ST_INVALID;
    case EMFILE:
      return ST_TOO_MANY_FILES;
    case ENOSPC:
      return ST_NO_SPACE;
    case ENAMETOOLONG:
      return ST_NAME_TOO_LONG;
    default:
      return errno;
  }
}

int fd_of(Handle h) { return static_cast<int>(h); }

void describe(const struct stat& st, FileInfo* info) {
  info->device = static_cast<std::uint64_t>(st.st_dev);
  info->inode = static_cast<std::uint64_t>(st.st_ino);
  info->regular = S_ISREG(st.st_mode);
  info->owner = static_cast<std::uint32_t>(st.st_uid);
  info->group = static_cast<std::uint32_t>(st.st_gid);
  info->mode = static_cast<std::uint32_t>(st.st_mode & 0777);
}

bool same_inode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens again, with `flags`, the file that the O_PATH descriptor `p` (got
// from `name` in `dirfd`) stands for, without looking the name up again.
// Without /proc the name is opened once more, O_NONBLOCK so that a pipe put
// there meanwhile cannot block, and kept only if it is still that file.
int reopen(int p, int dirfd, const char* name, int flags) {
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", p);
  // The link itself is followed, whatever `flags` say of the name.
  int fd = open(link, (flags & ~O_NOFOLLOW) | O_CLOEXEC | O_NOCTTY);
  if (fd >= 0 || errno != ENOENT || access("/proc/self/fd", F_OK) == 0) return fd;
  fd = openat(dirfd, name, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  struct stat was, now;
  if (fd >= 0 && (fstat(p, &was) != 0 || fstat(fd, &now) != 0 || !same_inode(was, now))) {
    close(fd);
    errno = ENOENT;
    return -1;
  }
  return fd;
}

// True when `name` in `dirfd` is the very entry of the open file `fd`.
bool names_file(int dirfd, const char* name, int fd) {
  struct stat at, open_one;
  return fstatat(dirfd, name, &at, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &open_one) == 0 &&
         same_inode(at, open_one);
}

// What stands at the work name, before ours can take it: removed when it is
// no regular file (never opened) or a regular file that no run holds.
// ST_OK to try again; ST_WORK_IN_USE when a live run holds it.
Status clear_work_name(int dirfd, const char* name) {
  struct stat st;
  if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? ST_OK : failure();
  if (S_ISREG(st.st_mode)) {
    const int p = openat(dirfd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (p < 0) return errno == ENOENT || errno == ELOOP ? ST_OK : failure();
    struct stat now;
    if (fstat(p, &now) != 0 || !same_inode(st, now)) {
      close(p);
      return ST_OK;  // changed meanwhile: look again
    }
    const int fd = reopen(p, dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    close(p);
    // One that cannot be opened may be live: never deleted blind.
    if (fd < 0) return failure();
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const Status held = errno == EWOULDBLOCK ? ST_WORK_IN_USE : failure();
      close(fd);
      return held;
    }
    // Stale: left by a run that ended.  Removed only while it is the file
    // locked, so that a run never removes what another run just put there.
    const bool still = names_file(dirfd, name, fd);
    const int removed = still ? unlinkat(dirfd, name, 0) : 0;
    const Status st_removed = removed == 0 || errno == ENOENT ? ST_OK : failure();
    close(fd);
    return st_removed;
  }
  if (unlinkat(dirfd, name, 0) != 0 && errno != ENOENT) return failure();
  return ST_OK;
}

// Gives the unnamed file `fd` the name `name` in `dirfd`; never replaces an
// entry.  EEXIST when the name is taken; ENOENT when the system has no way
// to name it.
int link_unnamed(int fd, int dirfd, const char* name) {
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  if (linkat(AT_FDCWD, link, dirfd, name, AT_SYMLINK_FOLLOW) == 0) return 0;
#if defined(AT_EMPTY_PATH)
  if (errno == ENOENT && linkat(fd, "", dirfd, name, AT_EMPTY_PATH) == 0) return 0;
#endif
  return -1;
}

#if defined(__linux__)
// Room for the list of a file's extended attributes and for one value: the
// largest that Linux allows (XATTR_LIST_MAX, XATTR_SIZE_MAX).
char xattr_names[65536];
char xattr_value[65536];
constexpr const char ACL[] = "system.posix_acl_access";

bool copied_kind(const char* name) {
  return std::strcmp(name, ACL) == 0 || std::strncmp(name, "user.", 5) == 0 ||
         std::strncmp(name, "security.", 9) == 0 || std::strncmp(name, "trusted.", 8) == 0;
}

// Copies the access list and the user, security and trusted attributes of
// `from` to `to` (the last two only where we may: as root), and takes away
// an access list that `to` inherited from its directory when `from` had
// none.  False when the file could be left with an access list other than
// the operand's.
bool copy_xattrs(int to, int from) {
  const ssize_t n = flistxattr(from, xattr_names, sizeof xattr_names);
  if (n < 0 && errno != ENOTSUP) return false;
  bool had_acl = false, acl_kept = true;
  for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(std::strlen(xattr_names + at)) + 1) {
    const char* name = xattr_names + at;
    if (!copied_kind(name)) continue;
    const bool acl = std::strcmp(name, ACL) == 0;
    had_acl = had_acl || acl;
    const ssize_t size = fgetxattr(from, name, xattr_value, sizeof xattr_value);
    const bool set =
        size >= 0 && fsetxattr(to, name, xattr_value, static_cast<std::size_t>(size), 0) == 0;
    if (acl && !set) acl_kept = false;
  }
  if (!had_acl && fremovexattr(to, ACL) != 0 && errno != ENODATA && errno != ENOTSUP)
    acl_kept = false;
  return acl_kept;
}
#else
bool copy_xattrs(int, int) { return true; }
#endif

}  // namespace

// ---------------------------------------------------------------------------

void platform_start(int*, char***) {
  // A closed 0 is opened write-only and a closed 1 or 2 read-only: each still
  // fails as it did when used, and no file opened later can take its number.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null_fd = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (null_fd != fd) platform_exit(null_fd < 0 ? failure() : 1);
  }
}

void platform_exit(Status status) { _exit(status); }

Handle std_input() { return 0; }
Handle std_output() { return 1; }

Status file_open_read(const char* path, Handle* h) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  *h = fd;
  return fd < 0 ? failure() : ST_OK;
}

Status file_create(const char* path, Handle* h) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  *h = fd;
  return fd < 0 ? failure() : ST_OK;
}

Status file_read(Handle h, void* buf, std::size_t n, std::size_t* got) {
  for (;;) {
    const ssize_t r = read(fd_of(h), buf, n);
    if (r >= 0) {
      *got = static_cast<std::size_t>(r);
      return ST_OK;
    }
    if (errno != EINTR) {
      *got = 0;
      return failure();
    }
  }
}

Status file_write(Handle h, const void* data, std::size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  while (n > 0) {
    const ssize_t w = write(fd_of(h), p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return failure();
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return ST_OK;
}

Status file_sync(Handle h) { return fsync(fd_of(h)) == 0 || errno == EINVAL ? ST_OK : failure(); }

Status file_close(Handle h) {
  if (h <= 2) return ST_OK;
  return close(fd_of(h)) == 0 ? ST_OK : failure();
}

Status file_info(Handle h, FileInfo* info) {
  struct stat st;
  if (fstat(fd_of(h), &st) != 0) return failure();
  describe(st, info);
  return ST_OK;
}

Status path_info(const char* path, FileInfo* info) {
  struct stat st;
  if (stat(path, &st) != 0) return failure();
  describe(st, info);
  return ST_OK;
}

// ---------------------------------------------------------------------------

std::size_t dir_part(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? static_cast<std::size_t>(slash - path) + 1 : 0;
}

Status dir_open(const char* path, Dir* dir) {
  dir->path = path;
  dir->length = dir_part(path);
  dir->handle = NO_HANDLE;
  char name[PATH_BYTES];
  if (dir->length >= sizeof name) return ST_NAME_TOO_LONG;
  std::memcpy(name, path, dir->length);
  name[dir->length] = '\0';
  // O_PATH: a directory that we may search but not read works too.
  const int fd = open(dir->length ? name : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failure();
  dir->handle = fd;
  return ST_OK;
}

void dir_close(Dir* dir) {
  if (dir->handle != NO_HANDLE) close(fd_of(dir->handle));
  dir->handle = NO_HANDLE;
}

Status dir_info(const Dir& dir, const char* name, bool follow, FileInfo* info) {
  struct stat st;
  const int r = *name ? fstatat(fd_of(dir.handle), name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW)
                      : fstat(fd_of(dir.handle), &st);
  if (r != 0) return failure();
  describe(st, info);
  return ST_OK;
}

Status dir_open_regular(const Dir& dir, const char* name, Handle* h, FileInfo* info) {
  *h = NO_HANDLE;
  const int dirfd = fd_of(dir.handle);
  // Looked at first through a descriptor that opens nothing: a pipe would
  // block, and a device act, on being opened.
  const int p = openat(dirfd, name, O_PATH | O_CLOEXEC);
  if (p < 0) return failure();
  struct stat st;
  if (fstat(p, &st) != 0) {
    const Status st_failed = failure();
    close(p);
    return st_failed;
  }
  describe(st, info);
  if (!info->regular) {
    close(p);
    return ST_OK;
  }
  const int fd = reopen(p, dirfd, name, O_RDONLY);
  const Status opened = fd < 0 ? failure() : ST_OK;
  close(p);
  *h = fd;
  return opened;
}

Status dir_create_work(const Dir& dir, const char* name, Handle* h) {
  *h = NO_HANDLE;
  const int dirfd = fd_of(dir.handle);
  // Unnamed first, and locked before anyone can see it: published under the
  // work name only once it is held.
  int fd = -1;
#if defined(O_TMPFILE)
  fd = openat(dirfd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return failure();
  // Nobody else can have it yet; where the file system has no locks, the
  // run goes on without (and a second run cannot test it: it is refused).
  if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
  }
#endif
  for (int tries = 0; tries < 16; ++tries) {
    if (fd >= 0) {
      if (link_unnamed(fd, dirfd, name) == 0) {
        *h = fd;
        return ST_OK;
      }
      if (errno == ENOENT) {  // no way to name it here: made by name below
        close(fd);
        fd = -1;
        continue;
      }
    } else {
      // Made by name and locked at once.  A run that looks in between takes
      // it for stale and removes it: then it is no longer ours, and this run
      // gives way.
      const int named =
          openat(dirfd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (named >= 0) {
        const bool held = flock(named, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
        if (held && names_file(dirfd, name, named)) {
          *h = named;
          return ST_OK;
        }
        close(named);
        return ST_WORK_IN_USE;
      }
    }
    if (errno != EEXIST) {
      const Status st = failure();
      if (fd >= 0) close(fd);
      return st;
    }
    const Status cleared = clear_work_name(dirfd, name);
    if (cleared != ST_OK) {
      if (fd >= 0) close(fd);
      return cleared;
    }
  }
  if (fd >= 0) close(fd);
  return ST_WORK_IN_USE;  // the name keeps being taken: another run is at it
}

void file_take_attributes(Handle work, Handle from, const FileInfo& info) {
  const int fd = fd_of(work);
  if (fchown(fd, info.owner, info.group) != 0 &&
      fchown(fd, static_cast<uid_t>(-1), info.group) != 0) {
  }
  struct stat now;
  const bool group_kept = fstat(fd, &now) == 0 && now.st_gid == info.group;
  const bool acl_kept = copy_xattrs(fd, fd_of(from));
  // The group bits are the access list's mask where there is one: without the
  // group or the list they would open the text to others.
  mode_t mode = info.mode & 0777;
  if (!group_kept || !acl_kept) mode &= ~static_cast<mode_t>(S_IRWXG);
  if (fchmod(fd, mode) != 0) {
  }
}

Status dir_remove(const Dir& dir, const char* name) {
  return unlinkat(fd_of(dir.handle), name, 0) == 0 ? ST_OK : failure();
}

Status dir_link(const Dir& dir, const char* from, const char* to) {
  const int dirfd = fd_of(dir.handle);
  return linkat(dirfd, from, dirfd, to, 0) == 0 ? ST_OK : failure();
}

Status dir_rename(const Dir& dir, const char* from, const char* to) {
  const int dirfd = fd_of(dir.handle);
  return renameat(dirfd, from, dirfd, to) == 0 ? ST_OK : failure();
}

Status dir_replace_by(const Dir& dir, const char* work_name, Handle work, const char* name) {
  const int dirfd = fd_of(dir.handle);
  if (!names_file(dirfd, work_name, fd_of(work))) return ST_NOT_FOUND;
  return renameat(dirfd, work_name, dirfd, name) == 0 ? ST_OK : failure();
}

void dir_sync(const Dir& dir) {
  // Not every system can sync a directory; the rewrite is complete either way.
  const int fd = openat(fd_of(dir.handle), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  if (fsync(fd) != 0) {
  }
  close(fd);
}

}  // namespace kwz

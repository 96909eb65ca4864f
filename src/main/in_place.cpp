#include "in_place.h"

#include <cstring>

#include "run.h"
#include "say.h"

namespace kwz {

namespace {

// Copies `operand` into `name` with the extension `ext`; false when the
// result is too long for the system to name it as a whole.
bool build_name(char* name, const char* operand, const char* ext) {
  std::memcpy(name, operand, std::strlen(operand) + 1);
  replace_extension(name, ext);
  return std::strlen(name) < PATH_BYTES;
}

// True when `path` (in rw's directory) leads, links followed, to the file
// that is being rewritten.
bool leads_to_read_file(const Rewrite& rw, const char* path) {
  FileInfo now;
  return dir_info(rw.dir, path + rw.dir.length, true, &now) == ST_OK && same_file(now, rw.read);
}

[[noreturn]] void exit_rename_failed(const char* old_name, const char* new_name, Status st) {
  say(old_name);
  say(MSG_RENAME_FAILED_1);
  say(new_name);
  say(MSG_RENAME_FAILED_2);
  exit_process(st);
}

TextStream* stream_or_exit(Handle h, char mode, const char* path) {
  TextStream* s = text_fdopen(h, mode);
  if (!s) {
    file_close(h);
    exit_cannot_open(path, ST_TOO_MANY_FILES);
  }
  return s;
}

}  // namespace

void begin_in_place(Rewrite* rw, const char* operand) {
  rw->operand = operand;
  // The system opens no longer path, and the names below fit one byte fewer.
  if (std::strlen(operand) >= PATH_BYTES) exit_cannot_open(operand, ST_NAME_TOO_LONG);
  Status st = dir_open(operand, &rw->dir);
  if (st != ST_OK) exit_cannot_open(operand, st);
  rw->name = operand + rw->dir.length;
  // "sub/" names its directory.
  if (*rw->name == '\0' && *operand != '\0') exit_refusing(operand, MSG_IN_PLACE_NOT_REGULAR);
  Handle in = NO_HANDLE;
  st = dir_open_regular(rw->dir, rw->name, &in, &rw->read);
  if (st != ST_OK) exit_cannot_open(operand, st);
  // Only a regular file is rewritten: a device or a pipe would be moved aside
  // and replaced by a plain file.
  if (!rw->read.regular) exit_refusing(operand, MSG_IN_PLACE_NOT_REGULAR);
  rw->in = stream_or_exit(in, 'r', operand);

  if (!build_name(rw->work_name, operand, "TMP")) exit_cannot_open(rw->work_name, ST_NAME_TOO_LONG);
  if (!build_name(rw->backup_name, operand, "bak"))
    exit_cannot_open(rw->backup_name, ST_NAME_TOO_LONG);
  // The steps below would empty or delete the operand itself.
  if (leads_to_read_file(*rw, rw->work_name) || leads_to_read_file(*rw, rw->backup_name))
    exit_refusing(operand, MSG_IN_PLACE_SELF);

  Handle work = NO_HANDLE;
  st = dir_create_work(rw->dir, rw->work_name + rw->dir.length, &work);
  if (st == ST_WORK_IN_USE) st = ST_EXISTS;
  if (st != ST_OK) exit_cannot_open(rw->work_name, st);
  rw->work = stream_or_exit(work, 'w', rw->work_name);
}

void finish_in_place(Rewrite* rw) {
  // The text must be safely on disk, with the operand's attributes, before
  // the operand's name moves to it, so that no crash can leave that name on
  // a half-written file.  The work file stays open, and so held by this run,
  // until it has the operand's name.
  const Handle work = text_handle(rw->work);
  bool written = text_flush(rw->work);
  if (written) {
    file_take_attributes(work, text_handle(rw->in), rw->read);
    written = file_sync(work) == ST_OK;
  }
  text_close(rw->in);
  if (!written) fail_and_exit(MSG_OUTPUT_ERROR, 1);

  dir_remove(rw->dir, rw->backup_name + rw->dir.length);  // there may be none
  // The backup is made as a second name of the operand, so that the operand's
  // name never goes missing: the rename below then replaces it in one step,
  // and a crash at any moment leaves it old or new, never absent.  Where that
  // link cannot be made, the operand itself moves to the backup name.
  if (dir_link(rw->dir, rw->name, rw->backup_name + rw->dir.length) != ST_OK)
    rename_or_exit(rw->dir, rw->operand, rw->backup_name);
  const Status st = dir_replace_by(rw->dir, rw->work_name + rw->dir.length, work, rw->name);
  if (st != ST_OK) exit_rename_failed(rw->work_name, rw->operand, st);
  dir_sync(rw->dir);
  text_close(rw->work);
  dir_close(&rw->dir);
}

void rename_or_exit(const Dir& dir, const char* old_name, const char* new_name) {
  const Status st = dir_rename(dir, old_name + dir.length, new_name + dir.length);
  if (st != ST_OK) exit_rename_failed(old_name, new_name, st);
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

#include "in_place.h"

#include <cstring>
#include <string>
#include <unordered_set>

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

// Names are compared with ASCII letters folded, since a file system may not
// tell A.bak from a.bak (a false clash only refuses).  Every byte is folded,
// trail bytes too, for the same reason.
char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool same_name(const char* a, const char* b) {
  for (; *a && folded(*a) == folded(*b); ++a, ++b) {
  }
  return folded(*a) == folded(*b);
}

std::string file_key(const FileInfo& file) {
  return std::to_string(file.device) + ":" + std::to_string(file.inode);
}

// A directory entry, existing or not: its directory and its folded name.
std::string entry_key(const FileInfo& dir, const char* name) {
  std::string key = file_key(dir) + "/";
  for (const char* p = name; *p; ++p) key += folded(*p);
  return key;
}

// The file that stands at `name` in `dir` itself (a link not followed: the
// entry is what a rewrite removes or replaces), or "" when there is none.
std::string file_at(const Dir& dir, const char* name) {
  FileInfo at;
  return dir_info(dir, name, false, &at) == ST_OK ? file_key(at) : std::string();
}

// True when the last component `name` (the work or backup name) may be the
// operand's own entry: the same name, or one that differs in ASCII case only
// with an entry standing there.  Where nothing stands there the file system
// tells case, and it is another entry (notes.tmp beside notes.TMP); where
// something does, it may be the operand on one that does not, and there the
// files' identities need not show it (FUSE file systems give each name its
// own).
bool may_be_own_entry(const Rewrite& rw, const char* name) {
  if (std::strcmp(rw.name, name) == 0) return true;
  FileInfo at;
  return same_name(rw.name, name) && dir_info(rw.dir, name, false, &at) != ST_NOT_FOUND;
}

// True when deleting the backup name would delete the file read: it may be
// the operand's own entry, or it leads to the file read.  A hard link of the
// operand there is only a second name of it, as a run killed before its last
// rename (or one that is finishing) leaves it: deleting it loses nothing.
bool backup_is_operand(const Rewrite& rw) {
  const char* backup = rw.backup_name + rw.dir.length;
  if (may_be_own_entry(rw, backup)) return true;
  if (!leads_to_read_file(rw, rw.backup_name)) return false;
  FileInfo entry, backup_entry;
  const bool hard_link = dir_info(rw.dir, rw.name, false, &entry) == ST_OK &&
                         dir_info(rw.dir, backup, false, &backup_entry) == ST_OK &&
                         same_file(entry, rw.read) && same_file(backup_entry, rw.read);
  return !hard_link;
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

void refuse_clashes(int argc, char** argv) {
  // What the operands before hold: their files, their entries, their backup
  // entries, the entries their rewrites remove or replace, and the files that
  // stand there (an operand may be a link to one of them).
  std::unordered_set<std::string> files, entries, backups, work_or_backup, at_work_or_backup;
  char work[NAME_SIZE], backup[NAME_SIZE];
  for (int i = 1; i < argc; ++i) {
    const char* operand = argv[i];
    if (operand[0] == '-') continue;
    // What cannot be looked at takes part in no clash: it fails in its turn.
    FileInfo file, dir_id;
    Dir dir;
    if (std::strlen(operand) >= PATH_BYTES || path_info(operand, &file) != ST_OK) continue;
    if (dir_open(operand, &dir) != ST_OK) continue;
    if (dir_info(dir, "", true, &dir_id) != ST_OK) {
      dir_close(&dir);
      continue;
    }
    build_name(work, operand, "TMP");
    build_name(backup, operand, "bak");
    const std::string at_work = file_at(dir, work + dir.length);
    const std::string at_backup = file_at(dir, backup + dir.length);
    dir_close(&dir);
    const std::string f = file_key(file);
    const std::string e = entry_key(dir_id, operand + dir.length);
    const std::string w = entry_key(dir_id, work + dir.length);
    const std::string b = entry_key(dir_id, backup + dir.length);
    if (files.count(f) || backups.count(b) || entries.count(w) || entries.count(b) ||
        work_or_backup.count(e) || at_work_or_backup.count(f) || files.count(at_work) ||
        files.count(at_backup))
      exit_refusing(operand, MSG_IN_PLACE_CLASH);
    files.insert(f);
    entries.insert(e);
    backups.insert(b);
    work_or_backup.insert(w);
    work_or_backup.insert(b);
    if (!at_work.empty()) at_work_or_backup.insert(at_work);
    if (!at_backup.empty()) at_work_or_backup.insert(at_backup);
  }
}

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
  if (may_be_own_entry(*rw, rw->work_name + rw->dir.length) ||
      leads_to_read_file(*rw, rw->work_name) || backup_is_operand(*rw)) {
    // Unless the name was given to another file meanwhile: another run
    // finishing its rewrite of the operand leaves such a state for a moment.
    exit_refusing(operand,
                  leads_to_read_file(*rw, operand) ? MSG_IN_PLACE_SELF : MSG_IN_PLACE_CHANGED);
  }

  Handle work = NO_HANDLE;
  st = dir_create_work(rw->dir, rw->work_name + rw->dir.length, &work);
  if (st == ST_WORK_IN_USE) exit_refusing(operand, MSG_IN_PLACE_BUSY);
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

  // The name must still lead to the file read, or the backup and the
  // rewrite would replace another file (one swapped in meanwhile).
  if (!leads_to_read_file(*rw, rw->operand)) exit_refusing(rw->operand, MSG_IN_PLACE_CHANGED);
  dir_remove(rw->dir, rw->backup_name + rw->dir.length);  // there may be none
  // The backup is made as a second name of the operand, so that the operand's
  // name never goes missing: the rename below then replaces it in one step,
  // and a crash at any moment leaves it old or new, never absent.  Where that
  // link cannot be made, the operand itself moves to the backup name.
  const char* held_by = rw->operand;
  if (dir_link(rw->dir, rw->name, rw->backup_name + rw->dir.length) != ST_OK) {
    rename_or_exit(rw->dir, rw->operand, rw->backup_name);
    held_by = rw->backup_name;
  }
  if (!leads_to_read_file(*rw, held_by)) exit_refusing(rw->operand, MSG_IN_PLACE_CHANGED);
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

// What the fuzz targets share: parameters read off the front of an input,
// files in memory, inputs stretched into long lines, and a descriptor that
// delivers its bytes in packets of chosen sizes.
#ifndef KWZ_FUZZ_SUPPORT_H
#define KWZ_FUZZ_SUPPORT_H

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace kwz_fuzz {

// A property does not hold: say which and stop, so that libFuzzer keeps the
// input as a finding.
#define FUZZ_CHECK(cond)                                                               \
  do {                                                                                 \
    if (!(cond)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)

// Where the replay (replay_main.cpp) notes what a target reads off its input,
// to hold it against the layout that fuzz/README.md gives; null under
// libFuzzer.
inline std::string*& read_log() {
  static std::string* log = nullptr;
  return log;
}

// The fuzz input, consumed from the front: parameters first, the rest is data.
// Reading past the end gives zeros, so every input is usable.
struct Input {
  const std::uint8_t* p;
  std::size_t n;

  std::uint8_t u8() {
    note("u8");
    return byte();
  }
  // Low byte first (in sequence: the operands of | have no order).
  std::uint16_t u16() {
    note("u16");
    const unsigned lo = byte();
    return static_cast<std::uint16_t>(lo | byte() << 8);
  }
  std::uint32_t u24() {
    note("u24");
    const std::uint32_t lo = byte();
    const std::uint32_t mid = byte();
    return lo | mid << 8 | std::uint32_t{byte()} << 16;
  }
  std::string rest() {
    note("rest");
    std::string s(reinterpret_cast<const char*>(p), n);
    p += n;
    n = 0;
    return s;
  }

  std::uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  static void note(const char* kind) {
    if (std::string* log = read_log()) *log += std::string(kind) + " ";
  }
};

inline bool is_lead(unsigned char b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

inline bool is_trail(unsigned char b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }

// `s` without its 0x0D bytes.  (memchr rather than a loop over bytes: the
// harness is instrumented too, and its own comparisons would cost most of
// the time.)
inline std::string without_cr(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  const char* p = s.data();
  const char* const end = p + s.size();
  while (p < end) {
    const void* cr = std::memchr(p, 0x0D, static_cast<std::size_t>(end - p));
    const char* stop = cr ? static_cast<const char*>(cr) : end;
    out.append(p, stop);
    p = stop + (cr ? 1 : 0);
  }
  return out;
}

// What a text stream delivers from the bytes of a file: no 0x0D, nothing from
// the first 0x1A on.
inline std::string text_read_view(const std::string& raw) {
  return without_cr(raw.substr(0, raw.find('\x1A')));
}

// What a text stream writes for `text`: every 0x0A as 0x0D 0x0A.
inline std::string text_write_view(const std::string& text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  std::string s;
  s.reserve(text.size() + text.size() / 8);
  while (p < end) {
    const void* nl = std::memchr(p, 0x0A, static_cast<std::size_t>(end - p));
    if (!nl) {
      s.append(p, end);
      break;
    }
    s.append(p, static_cast<const char*>(nl));
    s += "\r\n";
    p = static_cast<const char*>(nl) + 1;
  }
  return s;
}

// Long lines and line ends in either form from short inputs: takes the rest
// of `in` after the parameters below.  First a run, a pattern of one to four
// bytes repeated, goes in at a chosen offset.  The run is sized so that the
// line it is in reaches one to three times `limit` (the size of a read) give
// or take a few bytes, so that the bytes after it, which the fuzzer chooses,
// stand where a read cuts the line; or else it is up to 255 bytes long, or
// now and then up to `max_run`.  Then the line ends may be written in CR LF
// form, the form of DOS files (every 0x0D dropped, every 0x0A written as
// 0x0D 0x0A), in the whole input, before a chosen offset or after it: what a
// text stream delivers stays the same, but the stream may pass the bytes on
// as they stand.
inline std::string shape(Input& in, std::size_t limit, std::size_t max_run) {
  const std::uint8_t mode = in.u8();
  const std::uint32_t length = in.u24();
  const std::size_t pattern_len = 1 + in.u8() % 4;
  std::string pattern;
  for (std::size_t i = 0; i < pattern_len; ++i) pattern += static_cast<char>(in.u8());
  const std::uint16_t offset = in.u16();
  const std::uint8_t form = in.u8();
  const std::uint32_t form_offset = in.u24();
  std::string data = in.rest();

  const std::size_t at = offset % (data.size() + 1);
  std::size_t run = length % ((mode & 0x38) == 0x38 ? max_run + 1 : 256);
  if (mode & 1) {
    const std::size_t nl = at == 0 ? std::string::npos : data.rfind('\n', at - 1);
    const std::size_t line_start = nl == std::string::npos ? 0 : nl + 1;
    const std::size_t target = limit * (1 + (mode >> 1) % 3) + length % 17;
    const std::size_t before = at - line_start + 8;
    run = target > before ? target - before : 0;
  }
  std::string r;
  r.reserve(run);
  while (r.size() < run) r += pattern;
  r.resize(run);
  data.insert(at, r);

  if (form % 4 == 0) return data;
  const std::size_t cut = form_offset % (data.size() + 1);
  const std::size_t from = form % 4 == 3 ? cut : 0, to = form % 4 == 2 ? cut : data.size();
  return data.substr(0, from) + text_write_view(without_cr(data.substr(from, to - from))) +
         data.substr(to);
}

// A file in memory, emptied and rewound for each use.
inline int memory_file(const char* name) {
  const int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) {
    std::perror("memfd_create");
    std::abort();
  }
  return fd;
}

// Points standard output, where the reports go, at a file in memory, to
// keep them out of the fuzzer's log.
inline void stdout_to_memory() {
  const int fd = memory_file("kwz-fuzz-stdout");
  if (dup2(fd, 1) != 1) std::abort();
  close(fd);
}

inline void empty_file(int fd) {
  FUZZ_CHECK(ftruncate(fd, 0) == 0);
  FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);
}

inline std::string file_bytes(int fd) {
  std::string s;
  char buf[65536];
  for (off_t at = 0;;) {
    const ssize_t got = pread(fd, buf, sizeof buf, at);
    FUZZ_CHECK(got >= 0);
    if (got == 0) return s;
    s.append(buf, static_cast<std::size_t>(got));
    at += got;
  }
}

// A new descriptor (the caller owns it) reading `data` from the start of a
// memory file: every read gets as much as it asks for.
inline int memory_reader(const std::string& data) {
  const int fd = memory_file("kwz-fuzz-in");
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t w = write(fd, data.data() + done, data.size() - done);
    FUZZ_CHECK(w > 0);
    done += static_cast<std::size_t>(w);
  }
  FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);
  return fd;
}

// A descriptor whose reads return `data` in packets: each read gets at most
// one packet, whose sizes cycle through `sizes` (each at least 1, since an
// empty packet would read as the end).  Like a pipe that a slow writer
// feeds, but the same every time.  A thread writes; join it with finish().
struct PacketReader {
  int fd = -1;
  std::thread writer;

  PacketReader(const std::string& data, std::vector<std::size_t> sizes) {
    // A long input in tiny packets costs more time than it finds.
    for (std::size_t& k : sizes)
      if (k < data.size() / 1024) k = data.size() / 1024;
    int sv[2];
    FUZZ_CHECK(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) == 0);
    fd = sv[0];
    const int out = sv[1];
    writer = std::thread([out, data, sizes] {
      std::size_t at = 0;
      for (std::size_t i = 0; at < data.size(); ++i) {
        std::size_t k = sizes[i % sizes.size()];
        if (k > data.size() - at) k = data.size() - at;
        // The reader may stop early (an error ends the stream); then the
        // write fails and the rest is dropped.
        if (send(out, data.data() + at, k, MSG_NOSIGNAL) != static_cast<ssize_t>(k)) break;
        at += k;
      }
      close(out);
    });
  }

  // The stream that read `fd` has closed it by now.
  void finish() { writer.join(); }
};

}  // namespace kwz_fuzz

#endif

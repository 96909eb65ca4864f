#include "command_tail.h"

#include <algorithm>
#include <cstring>

#include "kwz/convert.h"

namespace kwz {

namespace {

bool is_blank(unsigned char b) { return b == ' ' || b == '\t'; }

// The bytes of the character at `i` of `n`: a lead byte takes the one after
// it; a lead byte at the end is a character of its own.
std::size_t char_size(const TailByte* s, std::size_t i, std::size_t n) {
  return is_lead_byte(s[i].byte) && i + 1 < n ? 2 : 1;
}

std::size_t char_size(const unsigned char* s, std::size_t i, std::size_t n) {
  return is_lead_byte(s[i]) && i + 1 < n ? 2 : 1;
}

unsigned code_of(const TailByte* s, std::size_t i, std::size_t size) {
  return size == 2 ? s[i].byte << 8 | s[i + 1].byte : s[i].byte;
}

unsigned code_of(const unsigned char* s, std::size_t i, std::size_t size) {
  return size == 2 ? s[i] << 8 | s[i + 1] : s[i];
}

// The other case of an ASCII letter; any other code stays.
unsigned other_case(unsigned c) {
  if (c >= 'A' && c <= 'Z') return c + 0x20;
  if (c >= 'a' && c <= 'z') return c - 0x20;
  return c;
}

// True when the byte at `i` is `b` and means it: no quote or ^ made it
// literal.
bool is_wild(const TailByte* s, std::size_t i, unsigned char b) {
  return s[i].byte == b && !(s[i].marks & TAIL_LITERAL);
}

// A set [...] that begins at `pat[i]`: where it ends (after its "]"), or 0
// when the [ is an ordinary byte (unclosed, or the set would be empty).
std::size_t set_end(const TailByte* pat, std::size_t i, std::size_t n) {
  std::size_t k = i + 1;
  if (k < n && is_wild(pat, k, '!')) ++k;
  const std::size_t first = k;
  for (; k < n; k += char_size(pat, k, n))
    if (is_wild(pat, k, ']')) return k == first ? 0 : k + 1;
  return 0;
}

// True when the code `c` is in the set pat[i, end) (end just after its "]").
bool in_set(const TailByte* pat, std::size_t i, std::size_t end, unsigned c) {
  std::size_t k = i + 1;
  const bool negated = is_wild(pat, k, '!');
  k += negated;
  const std::size_t close = end - 1;
  bool found = false;
  while (k < close) {
    const std::size_t size = char_size(pat, k, close);
    const unsigned lo = code_of(pat, k, size);
    unsigned hi = lo;
    k += size;
    // A - that stands before the "]" is itself, not a range.
    if (k + 1 < close && is_wild(pat, k, '-')) {
      const std::size_t hi_size = char_size(pat, k + 1, close);
      hi = code_of(pat, k + 1, hi_size);
      k += 1 + hi_size;
    }
    found |= (lo <= c && c <= hi) || (lo <= other_case(c) && other_case(c) <= hi);
  }
  return found != negated;
}

// Matches the one element of `pat` at `*p` (not a *) against the character
// `c` of `size` bytes; moves `*p` past the element when it matches.
bool element_matches(const TailByte* pat, std::size_t n, std::size_t* p, unsigned c,
                     std::size_t size) {
  const std::size_t i = *p;
  if (is_wild(pat, i, '?')) {
    *p = i + 1;
    return true;
  }
  if (is_wild(pat, i, '[')) {
    if (const std::size_t end = set_end(pat, i, n)) {
      *p = end;
      return in_set(pat, i, end, c);
    }
  }
  const std::size_t psize = char_size(pat, i, n);
  const unsigned pc = code_of(pat, i, psize);
  *p = i + psize;
  return psize == size && (pc == c || (size == 1 && other_case(pc) == c));
}

// Only what DOS's directory search with normal attributes returns can match:
// regular files, neither hidden nor system, and never . or ..
bool may_match(const DirEntry& e) { return e.attrs == 0 && e.name != "." && e.name != ".."; }

bool byte_order(const std::string* a, const std::string* b) {
  const std::size_t n = std::min(a->size(), b->size());
  const int c = std::memcmp(a->data(), b->data(), n);
  return c != 0 ? c < 0 : a->size() < b->size();
}

std::string bytes_of(const TailByte* s, std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(s[i].byte);
  return out;
}

}  // namespace

std::size_t program_name_length(const TailByte* line, std::size_t n) {
  // Neither " nor a blank can be the second byte of a character.
  bool quoted = false;
  std::size_t i = 0;
  for (; i < n && (quoted || !is_blank(line[i].byte)); ++i)
    if (line[i].byte == '"') quoted = !quoted;
  return i;
}

bool next_word(const TailByte* tail, std::size_t n, std::size_t* pos, TailByte* word,
               std::size_t* len) {
  std::size_t i = *pos;
  while (i < n && is_blank(tail[i].byte)) ++i;
  if (i == n) {
    *pos = i;
    return false;
  }
  unsigned char quote = 0;
  std::size_t w = 0;
  while (i < n) {
    std::size_t size = char_size(tail, i, n);
    unsigned char literal = quote ? TAIL_LITERAL : 0;
    if (size == 1) {
      const unsigned char b = tail[i].byte;
      if (!quote && is_blank(b)) break;
      if (b == '^' && i + 1 < n) {
        ++i;
        size = char_size(tail, i, n);
        literal = TAIL_LITERAL;
      } else if (quote && b == quote) {
        quote = 0;
        ++i;
        continue;
      } else if (!quote && (b == '"' || b == '\'' || b == '`')) {
        quote = b;
        ++i;
        continue;
      }
    }
    for (std::size_t k = 0; k < size; ++k, ++i) {
      word[w] = tail[i];
      word[w++].marks |= literal;
    }
  }
  *pos = i;
  *len = w;
  return true;
}

std::size_t pattern_start(const TailByte* word, std::size_t len) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < len; i += char_size(word, i, len)) {
    const unsigned char b = word[i].byte;
    if (b == '\\' || b == '/' || b == ':') start = i + 1;
  }
  return start;
}

bool is_wildcard_word(const TailByte* word, std::size_t len) {
  for (std::size_t i = 0; i < len; ++i)
    if (word[i].marks & TAIL_UNMAPPED) return false;
  for (std::size_t i = pattern_start(word, len); i < len; i += char_size(word, i, len))
    if (is_wild(word, i, '*') || is_wild(word, i, '?') || is_wild(word, i, '[')) return true;
  return false;
}

bool wildcard_match(const TailByte* pat, std::size_t plen, const unsigned char* name,
                    std::size_t len) {
  // The last * met and the name's position when it was met: on a mismatch
  // the * takes one more character and the rest is tried again from there.
  constexpr std::size_t NONE = static_cast<std::size_t>(-1);
  std::size_t p = 0, s = 0, star = NONE, star_s = 0;
  while (s < len) {
    if (p < plen && is_wild(pat, p, '*')) {
      star = ++p;
      star_s = s;
      continue;
    }
    const std::size_t size = char_size(name, s, len);
    std::size_t next = p;
    if (p < plen && element_matches(pat, plen, &next, code_of(name, s, size), size)) {
      p = next;
      s += size;
      continue;
    }
    if (star == NONE) return false;
    p = star;
    star_s += char_size(name, star_s, len);
    s = star_s;
  }
  while (p < plen && is_wild(pat, p, '*')) ++p;
  return p == plen;
}

void command_arguments(const TailByte* line, std::size_t n, ListDirectory list, void* ctx,
                       std::vector<std::string>* args) {
  std::vector<TailByte> word(n);
  std::size_t pos = 0, len = 0;
  // The program's name loses its quotes; it is never examined.
  const std::size_t name_len = program_name_length(line, n);
  std::string name;
  for (std::size_t i = 0; i < name_len; ++i)
    if (line[i].byte != '"') name += static_cast<char>(line[i].byte);
  args->push_back(name);
  pos = name_len;

  std::vector<DirEntry> entries;
  std::vector<const std::string*> hits;
  while (next_word(line, n, &pos, word.data(), &len)) {
    const std::string typed = bytes_of(word.data(), len);
    if (!is_wildcard_word(word.data(), len)) {
      args->push_back(typed);
      continue;
    }
    const std::size_t start = pattern_start(word.data(), len);
    const std::string dir = typed.substr(0, start);
    entries.clear();
    list(dir, &entries, ctx);
    hits.clear();
    for (const DirEntry& e : entries) {
      const unsigned char* bytes = reinterpret_cast<const unsigned char*>(e.name.data());
      if (may_match(e) && wildcard_match(word.data() + start, len - start, bytes, e.name.size()))
        hits.push_back(&e.name);
    }
    if (hits.empty()) {
      args->push_back(typed);
      continue;
    }
    std::sort(hits.begin(), hits.end(), byte_order);
    for (const std::string* h : hits) args->push_back(dir + *h);
  }
}

}  // namespace kwz

/*
 * Appends messages, strings and decimal numbers to the shared standard output stream, in call
 * order.
 */
#include "say.h"

#include <cstring>

#include "textstream.h"

namespace kwz {

void say(const Message& m) { text_write(text_stdout(), m); }

void say(const char* text) { text_write(text_stdout(), text, std::strlen(text)); }

void say_number(long n) {
  char digits[24];
  char* p = digits + sizeof digits;
  // Negated as unsigned: -n would overflow for the smallest long.
  unsigned long v = n < 0 ? 0UL - static_cast<unsigned long>(n) : static_cast<unsigned long>(n);
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (n < 0) *--p = '-';
  text_write(text_stdout(), p, digits + sizeof digits - p);
}

void say_line(const char* name, long line) {
  say(name);
  say(" ");
  say_number(line);
}

// The message may still be buffered here; exit_process flushes it before ending the process.
void fail_and_exit(const Message& m, int status) {
  say(m);
  exit_process(status);
}

}  // namespace kwz

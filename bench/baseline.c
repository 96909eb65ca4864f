/* The least that any filter over DOS text streams must do, as a yardstick:
 * read standard input in large blocks, drop every 0x0D, stop at the first
 * 0x1A, and write each 0x0A as 0x0D 0x0A, with a plain byte loop.  Nothing
 * is converted.  Usage: baseline < in > out */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#ifndef BLOCK
#define BLOCK (128 * 1024)
#endif

static unsigned char in[BLOCK];
static unsigned char out[2 * BLOCK]; /* each input byte yields at most two */

static int write_all(const unsigned char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(1, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    p += w;
    n -= (size_t)w;
  }
  return 0;
}

int main(void) {
  for (;;) {
    ssize_t got = read(0, in, sizeof in);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      perror("baseline: read");
      return 1;
    }
    if (got == 0) return 0;
    unsigned char* o = out;
    int end = 0;
    for (ssize_t i = 0; i < got; i++) {
      unsigned char c = in[i];
      if (c == 0x0D) continue;
      if (c == 0x1A) {
        end = 1;
        break;
      }
      if (c == 0x0A) *o++ = 0x0D;
      *o++ = c;
    }
    if (write_all(out, (size_t)(o - out)) != 0) {
      perror("baseline: write");
      return 1;
    }
    if (end) return 0;
  }
}

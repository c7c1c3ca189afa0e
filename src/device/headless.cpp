// headless.cpp - the display "none": nothing shown, frames as fast as the CPU allows,
// standard input as the keyboard, read a byte at a time so that unread bytes stay there.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "machine.h"

// Bytes waiting on standard input. End of file is no key, as DOS reports it. A regular file
// has them when its size is past the offset (FIONREAD's count is an int, which a file of
// 2 GiB or more overflows); a pipe or a terminal when FIONREAD counts some.
static bool stdinpoll(bool wait) {
  if (wait) {
    pollfd p{0, POLLIN, 0};
    return poll(&p, 1, -1) > 0;
  }
  struct stat st;
  if (fstat(0, &st) == 0 && S_ISREG(st.st_mode)) {
    off_t at = lseek(0, 0, SEEK_CUR);
    return at >= 0 && st.st_size > at;
  }
  int n = 0;
  return ioctl(0, FIONREAD, &n) == 0 && n > 0;
}

// One byte; at end of file (or when standard input is unusable) Ctrl-Z, as DOS reads it there.
static int stdinread() {
  unsigned char ch;
  ssize_t n = read(0, &ch, 1);
  if (n == 1) return ch;
  if (n < 0 && errno == EINTR) return -1;
  return 26;
}

const presenter headless = {.name = "none", .poll = stdinpoll, .read = stdinread};

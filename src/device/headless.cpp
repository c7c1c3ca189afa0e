// headless.cpp - the display "none": nothing shown, frames as fast as the CPU allows,
// standard input as the keyboard, read a byte at a time so that unread bytes stay there.
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "machine.h"

// Bytes waiting on standard input. End of file is no key, as DOS reports it.
static bool stdinpoll(bool wait) {
  if (wait) {
    pollfd p{0, POLLIN, 0};
    return poll(&p, 1, -1) > 0;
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

// headless_posix.cpp - the display "none": nothing shown, frames as fast as the CPU allows,
// standard input as the keyboard, read a byte at a time so that unread bytes stay there; on
// a terminal, each key as it is typed, without echo.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "../terminal/tty.h"
#include "headless.h"

static volatile sig_atomic_t keywise;  // standard input's terminal gives keys one at a time, no echo
static int ahead = -1;                 // a byte read to see whether a device had one (-1: none)

static bool giveback() {  // async-signal-safe
  bool was = keywise;
  keywise = false;
  ttyrestore(0);
  return was;
}

static void takekeys() { keywise = ttyraw(0, true); }

// What standard input is, learnt at the first look after the display opens: each kind has
// its own way of telling whether bytes wait, and the others' calls would fail at every frame.
// A device that has given end of file (/dev/null) is taken to give it from then on.
enum class input { unknown, file, counted, device, ended };
static input kind = input::unknown;

// A terminal on standard input, with this process in its foreground: keys as they are typed,
// the terminal as it was while stopped and after a crash.
static void hopen() {
  kind = input::unknown;  // learnt again at each opening
  if (!isatty(0) || tcgetpgrp(0) != getpgrp() || !ttykeep(0)) return;
  takekeys();
  ttyguard(giveback, takekeys);
}

static input inputkind() {
  struct stat st;
  if (fstat(0, &st) == 0 && S_ISREG(st.st_mode)) return input::file;
  int n = 0;
  return ioctl(0, FIONREAD, &n) == 0 ? input::counted : input::device;
}

// Bytes waiting on standard input. End of file is no key, as DOS reports it. A regular file
// has them when its size is past the offset (FIONREAD's count is an int, which a file of
// 2 GiB or more overflows); a pipe or a terminal when FIONREAD counts some; any other device
// (/dev/zero, which FIONREAD knows nothing of) when a byte can be read at once: it is kept.
static bool stdinpoll(bool wait) {
  if (ahead >= 0) return true;
  if (kind == input::ended) return false;
  if (wait) {
    pollfd p{0, POLLIN, 0};
    return poll(&p, 1, -1) > 0;
  }
  if (kind == input::unknown) kind = inputkind();
  if (kind == input::file) {
    struct stat st;
    off_t at = lseek(0, 0, SEEK_CUR);
    return at >= 0 && fstat(0, &st) == 0 && st.st_size > at;
  }
  if (kind == input::counted) {
    int n = 0;
    return ioctl(0, FIONREAD, &n) == 0 && n > 0;
  }
  pollfd p{0, POLLIN, 0};
  unsigned char ch;
  if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return false;
  ssize_t n = read(0, &ch, 1);
  if (n == 0) kind = input::ended;
  if (n != 1) return false;
  ahead = ch;
  return true;
}

// One byte; at end of file (or when standard input is unusable) Ctrl-Z, as DOS reads it there.
static int stdinread() {
  if (int ch = ahead; ch >= 0) return ahead = -1, ch;
  unsigned char ch;
  ssize_t n = read(0, &ch, 1);
  if (n == 1) return ch;
  if (n < 0 && errno == EINTR) return -1;
  return 26;
}

static void restore() { giveback(); }

const presenter headless = {
    .name = "none", .open = hopen, .poll = stdinpoll, .read = stdinread, .close = restore, .restore = restore};

// headless.cpp - the display "none": nothing shown, frames as fast as the CPU allows,
// standard input as the keyboard, read a byte at a time so that unread bytes stay there; on
// a terminal, each key as it is typed, without echo.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "machine.h"

static termios saved;                 // standard input's terminal settings before the run
static volatile sig_atomic_t keywise; // they are changed: keys one at a time, no echo
static int ahead = -1;                // a byte read to see whether a device had one (-1: none)

static void giveback() {  // async-signal-safe
  if (!keywise) return;
  keywise = 0;
  tcsetattr(0, TCSANOW, &saved);  // TCSANOW: typed-ahead bytes stay for the next reader
}

static void takekeys() {
  termios t = saved;
  t.c_lflag &= ~tcflag_t(ICANON | ECHO | IEXTEN);  // ISIG stays: Ctrl-C is still a signal
  t.c_iflag &= ~tcflag_t(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
  t.c_cc[VMIN] = 1, t.c_cc[VTIME] = 0;
  if (tcsetattr(0, TCSANOW, &t) == 0) keywise = 1;
}

// Ctrl-Z: the terminal as it was while stopped, keys one at a time again on continue.
static void onstop(int) {
  int e = errno;
  bool was = keywise;
  giveback();
  stopjob(onstop);
  if (was) takekeys();
  errno = e;
}

static void oncrash(int sig) {
  giveback();
  signal(sig, SIG_DFL);
  raise(sig);
}

// A terminal on standard input, with this process in its foreground: keys as they are typed.
static void hopen() {
  if (!isatty(0) || tcgetpgrp(0) != getpgrp() || tcgetattr(0, &saved) != 0) return;
  takekeys();
  struct sigaction sa{};
  sa.sa_handler = onstop;
  sigaction(SIGTSTP, &sa, nullptr);
  sa.sa_handler = oncrash;
  sa.sa_flags = SA_RESETHAND;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);
}

// Bytes waiting on standard input. End of file is no key, as DOS reports it. A regular file
// has them when its size is past the offset (FIONREAD's count is an int, which a file of
// 2 GiB or more overflows); a pipe or a terminal when FIONREAD counts some; any other device
// (/dev/zero, which FIONREAD knows nothing of) when a byte can be read at once: it is kept.
static bool stdinpoll(bool wait) {
  if (ahead >= 0) return true;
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
  if (ioctl(0, FIONREAD, &n) == 0) return n > 0;
  pollfd p{0, POLLIN, 0};
  unsigned char ch;
  if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN) || read(0, &ch, 1) != 1) return false;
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

const presenter headless = {.name = "none", .open = hopen, .poll = stdinpoll, .read = stdinread,
                            .close = giveback, .restore = giveback};

// tty_posix.cpp - a terminal's modes through termios, and the crash and Ctrl-Z handlers that
// give them back.
#include <termios.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

#include "tty.h"

// The settings kept, for the (at most two) terminals a run reads keys from.
static struct {
  int fd = -1;
  termios saved;
  volatile sig_atomic_t changed;  // they are not as kept now
} kept[2];

static int slot(int fd) {
  for (int k = 0; k < 2; k++)
    if (kept[k].fd == fd) return k;
  return -1;
}

bool ttykeep(int fd) {
  int k = slot(fd) >= 0 ? slot(fd) : slot(-1);
  if (k < 0 || tcgetattr(fd, &kept[k].saved) != 0) return false;
  kept[k].fd = fd;
  kept[k].changed = 0;
  return true;
}

bool ttyraw(int fd, bool keys) {
  int k = slot(fd);
  if (k < 0) return false;
  termios t = kept[k].saved;
  t.c_lflag &= ~tcflag_t(ICANON | ECHO);
  if (keys) {
    t.c_lflag &= ~tcflag_t(IEXTEN);  // ISIG stays: Ctrl-C is still a signal
    t.c_iflag &= ~tcflag_t(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
    t.c_cc[VMIN] = 1, t.c_cc[VTIME] = 0;
  }
  if (tcsetattr(fd, TCSANOW, &t) != 0) return false;
  kept[k].changed = 1;
  return true;
}

void ttyrestore(int fd) {
  int k = slot(fd);
  if (k < 0 || !kept[k].changed) return;
  kept[k].changed = 0;
  tcsetattr(fd, TCSANOW, &kept[k].saved);  // TCSANOW: typed-ahead bytes stay for the next reader
}

static bool (*givingback)();
static void (*takingback)();

// Ctrl-Z, once the terminal is given back: the process stopped as the signal would stop it,
// and the handler in place again when it is continued.
static void onstop(int) {
  int e = errno;
  bool was = givingback();
  signal(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // blocked while its handler runs
  raise(SIGTSTP);                            // stopped here until continued
  struct sigaction sa {};
  sa.sa_handler = onstop;
  sigaction(SIGTSTP, &sa, nullptr);
  if (was) takingback();
  errno = e;
}

static void oncrash(int sig) {
  givingback();
  signal(sig, SIG_DFL);
  raise(sig);
}

void ttyguard(bool (*giveback)(), void (*takeback)()) {
  givingback = giveback, takingback = takeback;
  struct sigaction sa {};
  sa.sa_handler = onstop;
  sigaction(SIGTSTP, &sa, nullptr);
  sa.sa_handler = oncrash;
  sa.sa_flags = SA_RESETHAND;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);
}

// signals_posix.cpp - the signals that end a run on a POSIX system: the recording finished
// first, the display given back from the handler, a display stalled in a library left by the
// alarm, and the process ended as the signal would end it.
#include <sys/syscall.h>
#include <unistd.h>

#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "run.h"

volatile sig_atomic_t pending;    // a signal that ends the run, waiting to be acted on
volatile sig_atomic_t finishing;  // the recording is being finished: signals wait for it

static char leftline[1024];  // what a signal says when it does not wait for the finish
static size_t leftlen;
static struct sigaction pipewas;          // SIGPIPE before the recording (ignored while it runs)
static volatile sig_atomic_t givingback;  // the run is ending: the host is being given back
static volatile sig_atomic_t endsig;      // the signal the run ends as meanwhile
static bool watching;                     // our handlers are in place, SIGALRM's too

// A host whose calls can stall inside a library (a display server that has stopped) is called
// through a guard: a signal that finds the run stuck there leaves the call, and the run ends
// without calling the host again.
static presenter guarded;             // the host's hooks, each through the guard
static const presenter *guardee;      // the host it calls (null: no guard)
static sigjmp_buf hostjump;           // where a stalled call is left for
static volatile sig_atomic_t inhost;  // a guarded call is under way

void endnowas(int sig) {  // async-signal-safe
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);
}

void hostcallended() { inhost = 0; }

// A signal meanwhile ends the run at once, and so does the alarm two seconds on (a display or
// a terminal that does not take what it is given is not waited for; the terminal's own giving
// back gives up after one).
void beginending(int sig) {
  endsig = sig;
  givingback = 1;
  inhost = 0;
  if (watching) alarm(2);
}

// A signal sent to the process may reach a thread of a library: the main thread acts on it.
static bool forwarded(int sig) {
#ifdef SYS_tgkill
  if (syscall(SYS_gettid) == getpid()) return false;
  syscall(SYS_tgkill, getpid(), getpid(), sig);
  return true;
#else
  (void)sig;
  return false;
#endif
}

// A signal that ends the run: give the terminal back, and let a recording be finished first.
// While it is being finished, one signal waits for it; another ends the run at once, saying
// what is left where. Before that, more signals wait for the first to be acted on (a hangup
// often comes twice), which the alarm sees to when the run is stuck in its display.
static void onsignal(int sig) {
  if (forwarded(sig)) return;
  if (givingback) endnowas(endsig);
  if (finishing || run.recording) {
    if (!pending) {
      pending = sig;
      if (run.recording && guardee) alarm(1);  // the display may have stalled: see then
      return;
    }
    if (!finishing) return;
    beginending(sig);
    givebackinsignal();
    ssize_t said = write(2, leftline, leftlen);
    (void)said;
    endnowas(sig);
  }
  beginending(sig);
  givebackinsignal();
  endnowas(sig);
}

// A second after a signal that the run has not acted on: when it is stuck in a call into its
// display (blocked on a server that has stopped), the call is left, the recording finished
// and kept, and the display not called again. One stuck in giving the display back ends at once.
static void onalarm(int) {
  if (forwarded(SIGALRM)) return;
  if (givingback) endnowas(endsig);
  if (!pending || finishing) return;
  if (inhost) siglongjmp(hostjump, 1);
  alarm(1);
}

void actonsignal() {
  int sig = pending;
  pending = 0;
  devstop(sig, strsignal(sig));
}

// Where a stalled call into the host is left for: the host is not called again.
[[noreturn]] static void stalled() {
  inhost = 0;
  run.hostlost = true;
  actonsignal();
}

static void gshow(const frameview &f) {
  if (sigsetjmp(hostjump, 0)) stalled();
  inhost = 1;
  guardee->show(f);
  inhost = 0;
}

static bool gpoll(bool wait) {
  if (sigsetjmp(hostjump, 0)) stalled();
  inhost = 1;
  bool got = guardee->poll(wait);
  inhost = 0;
  return got;
}

static void gmode(int mode) {
  if (sigsetjmp(hostjump, 0)) stalled();
  inhost = 1;
  guardee->mode(mode);
  inhost = 0;
}

// Where the host has no restoring of its own to call from a signal (its calls go into a
// library that may wait on a server for ever).
void guardhost() {
  if (host->restore) return;
  guardee = host;
  guarded = *host;
  if (host->show) guarded.show = gshow;
  if (host->poll) guarded.poll = gpoll;
  if (host->mode) guarded.mode = gmode;
  host = &guarded;
}

void devhangup(const char *what) { endbysignal(SIGHUP, what); }

void ignorefilelimit() { signal(SIGXFSZ, SIG_IGN); }

void keeppipes(bool on) {
  if (on) {
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, &pipewas);
  } else {
    sigaction(SIGPIPE, &pipewas, nullptr);
  }
}

void sayifstopped(const std::string &left) {
  snprintf(leftline, sizeof leftline, "\nquelt: stopped before the recording was finished; %s\n", left.c_str());
  leftlen = strlen(leftline);
}

// Not where it was ignored when we came (nohup, a shell's &).
void watchsignals() {
  struct sigaction sa {
  }, was{};
  sa.sa_flags = SA_NODEFER;  // the same signal again while one is acted on: at once
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    sa.sa_handler = onsignal;
    if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler != SIG_IGN) sigaction(sig, &sa, nullptr);
  }
  sa.sa_handler = onalarm;
  sigaction(SIGALRM, &sa, nullptr);
  watching = true;
}

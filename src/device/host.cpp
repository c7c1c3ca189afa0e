// host.cpp - choosing and starting the host from QUELT_DISPLAY, QUELT_FRAMES, QUELT_RECORD.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csetjmp>
#include <csignal>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "machine.h"

const presenter *host = &headless;  // what shows the machine
long framesleft = -1;         // frames until the space of QUELT_FRAMES (-1: no such key)

static bool started;                   // the settings have been read and the host opened
static bool recording;                 // a recording is open
static uint64_t captured;              // frames handed to the recorder
static volatile sig_atomic_t pending;  // a signal that ends the run, waiting to be acted on
static volatile sig_atomic_t finishing;  // the recording is being finished: signals wait for it
static char leftline[1024];            // what a signal says when it does not wait for the finish
static size_t leftlen;
static struct sigaction pipewas;       // SIGPIPE before the recording (ignored while it runs)
static bool progress;                  // show a progress line on standard error
static int64_t progressat;             // when the progress line was last drawn

static bool outclosed;                 // standard output was closed at start: the credit line is lost
static bool exiting;                   // the exit handlers are running: exit may not be called again

static volatile sig_atomic_t givingback;  // the run is ending: the host is being given back
static volatile sig_atomic_t endsig;      // the signal the run ends as meanwhile
static bool watching;                     // our handlers are in place, SIGALRM's too

// A host whose calls can stall inside a library (a display server that has stopped) is called
// through a guard: a signal that finds the run stuck there leaves the call, and the run ends
// without calling the host again.
static presenter guarded;               // the host's hooks, each through the guard
static const presenter *guardee;        // the host it calls (null: no guard)
static sigjmp_buf hostjump;             // where a stalled call is left for
static volatile sig_atomic_t inhost;    // a guarded call is under way
static bool hostlost;                   // a call was left half-done: the host is not called again

static int realerr = -1;               // standard error while a display hides it (-1: not hidden)
static int heldfd = -1;                // an unnamed file that holds what is written to it meanwhile

// The display has taken the screen that standard error shows on: its lines wait in a file.
static void holdstderr() {
  if (realerr >= 0 || !isatty(2)) return;
  if (heldfd < 0) {
    FILE *f = tmpfile();
    if (!f) return;  // nowhere to hold them: they go to the screen, as they would
    heldfd = fileno(f);
    fcntl(heldfd, F_SETFD, FD_CLOEXEC);
  }
  realerr = fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (realerr >= 0) dup2(heldfd, 2);
}

// Standard error back, and what was held written to it, in order. Async-signal-safe.
static void showheld() {
  if (realerr < 0) return;
  dup2(realerr, 2);
  close(realerr);
  realerr = -1;
  char buf[4096];
  off_t at = 0;
  for (ssize_t n; (n = pread(heldfd, buf, sizeof buf, at)) > 0; at += n)
    for (ssize_t k = 0, w; k < n; k += w)
      if ((w = write(2, buf + k, size_t(n - k))) <= 0) return;
  if (ftruncate(heldfd, 0) == 0) lseek(heldfd, 0, SEEK_SET);
}

// The host given back as it was, then what its screen hid said; from a signal handler, with
// async-signal-safe calls only.
static void giveback() {
  if (!hostlost && host && host->close) host->close();
  showheld();
}

static void givebackfromsignal() {
  if (!hostlost && host->restore) host->restore();
  showheld();
}

// Ends the run as sig does, at once. Async-signal-safe.
[[noreturn]] static void dieas(int sig) {
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);
}

// The host given back at the end of a run that ends as sig, with its held lines: a signal
// meanwhile ends the run at once, and so does the alarm two seconds on (a display or a
// terminal that does not take what it is given is not waited for; the terminal's own giving
// back gives up after one).
static void endingas(int sig) {
  endsig = sig;
  givingback = 1;
  inhost = 0;
  if (watching) alarm(2);
}

static void givebackending(int sig) {
  endingas(sig);
  giveback();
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

static void atend() {
  exiting = true;
  if (recording) recend(false);
  giveback();
}

// A signal that ends the run: give the terminal back, and let a recording be finished first.
// While it is being finished, one signal waits for it; another ends the run at once, saying
// what is left where. Before that, more signals wait for the first to be acted on (a hangup
// often comes twice), which the alarm sees to when the run is stuck in its display.
static void onsignal(int sig) {
  if (forwarded(sig)) return;
  if (givingback) dieas(endsig);
  if (finishing || recording) {
    if (!pending) {
      pending = sig;
      if (recording && guardee) alarm(1);  // the display may have stalled: see then
      return;
    }
    if (!finishing) return;
    endingas(sig);
    givebackfromsignal();
    ssize_t said = write(2, leftline, leftlen);
    (void)said;
    dieas(sig);
  }
  endingas(sig);
  givebackfromsignal();
  dieas(sig);
}

// A second after a signal that the run has not acted on: when it is stuck in a call into its
// display (blocked on a server that has stopped), the call is left, the recording finished
// and kept, and the display not called again. One stuck in giving the display back ends at once.
static void onalarm(int) {
  if (forwarded(SIGALRM)) return;
  if (givingback) dieas(endsig);
  if (!pending || finishing) return;
  if (inhost) siglongjmp(hostjump, 1);
  alarm(1);
}

// The recording finished, kept or not; a write error on stderr meanwhile is no reason to lose it.
static void finish(bool keep) {
  finishing = 1;
  recording = false;
  if (progress) fputs("\r\033[K", stderr);
  recend(keep);
  finishing = 0;
}

// Ends the run as signal sig does: a recording finished and kept (first: it does not need the
// display, which may not take its giving back), the host given back, one line on stderr (what
// happened, and what was kept), then the signal's own end.
[[noreturn]] static void endas(int sig, const char *what) {
  inhost = 0;
  bool was = recording;
  if (recording) finish(true);
  std::string kept = was ? reckept() : "";
  givebackending(sig);
  fprintf(stderr, "quelt: %s%s%s\n", what, kept.empty() ? "" : "; ", kept.c_str());
  dieas(sig);
}

void devstop(int sig, const char *why) {
  std::string what = std::string("stopped (") + why + ")";
  endas(sig, what.c_str());
}

[[noreturn]] static void actonsignal() {
  int sig = pending;
  pending = 0;
  devstop(sig, strsignal(sig));
}

// Where a stalled call into the host is left for: the host is not called again.
[[noreturn]] static void stalled() {
  inhost = 0;
  hostlost = true;
  actonsignal();
}

static void gshow() {
  if (sigsetjmp(hostjump, 0)) stalled();
  inhost = 1;
  guardee->show();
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

// The host's hooks through the guard, where it has no restoring of its own to call from a
// signal (its calls go into a library that may wait on a server for ever).
static void guard() {
  if (host->restore) return;
  guardee = host;
  guarded = *host;
  if (host->show) guarded.show = gshow;
  if (host->poll) guarded.poll = gpoll;
  if (host->mode) guarded.mode = gmode;
  host = &guarded;
}

// The host has gone under the run (a display server, a terminal): end as a hangup does. The
// host has already marked itself closed.
void devhangup(const char *what) { endas(SIGHUP, what); }

// A second failure while the first is ending the run (or one during the exit handlers) is
// said after the first, and ends the run at once: neither exit nor the host's close is
// entered twice.
static bool failing;  // a failure is ending the run (until a test resets the machine)

void devfail(const char *fmt, ...) {
  static char line[8192];      // the failure's line, made before the host is closed
  static bool unsaid;          // and not yet written
  char own[sizeof line];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(own, sizeof own, fmt, ap);
  va_end(ap);
  if (failing) {
    if (unsaid) fprintf(stderr, "quelt: %s\n", line), unsaid = false;
    fprintf(stderr, "quelt: %s\n", own);
    _exit(2);
  }
  failing = true;
  memcpy(line, own, sizeof line);
  unsaid = true;
  giveback();  // first, so the line shows on the normal screen, after what was held
  if (progress && recording) fputs("\r\033[K", stderr);
  fprintf(stderr, "quelt: %s\n", line);
  unsaid = false;
  if (exiting) _exit(2);
  exit(2);
}

// A name may carry a way of showing after a colon (terminal:sixel): the display reads it.
void stopjob(void (*handler)(int)) {
  signal(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // blocked while its handler runs
  raise(SIGTSTP);                            // stopped here until continued
  struct sigaction sa{};
  sa.sa_handler = handler;
  sigaction(SIGTSTP, &sa, nullptr);
}

const presenter *display(const char *name) {
  size_t len = name ? strcspn(name, ":") : 0;
  for (int n = 0; n < ndisplays; n++) {
    const displayentry &e = displays[n];
    if (name ? strlen(e.name) == len && !strncmp(name, e.name, len) && (!name[len] || e.ways)
             : e.reachable && e.reachable())
      return e.shows;
  }
  return nullptr;
}

static long parseframes(const char *s) {
  char *end;
  errno = 0;
  long n = strtol(s, &end, 10);
  if (!*s || *end || n < 0 || errno || s[0] == '-' || s[0] == '+' || s[0] == ' ')
    devfail("QUELT_FRAMES=%s is not a number of frames; give a whole number such as 700", s);
  return n;
}

// The settings, by their names in the environment: the one list of them. Any other variable
// that starts with QUELT_ is refused as a misspelt one (QUELT_TEST_ ones are test builds' hooks).
static const char *const settings[] = {"QUELT_DISPLAY", "QUELT_FRAMES", "QUELT_RECORD"};

static void checksettings() {
  for (char **v = environ; *v; v++) {
    const char *name = *v, *eq = strchr(name, '=');
    size_t n = eq ? size_t(eq - name) : strlen(name);
    if (strncmp(name, "QUELT_", 6) != 0 || strncmp(name, "QUELT_TEST_", 11) == 0) continue;
    bool known = false;
    for (const char *s : settings) known = known || (strlen(s) == n && !strncmp(name, s, n));
    if (known) continue;
    std::string all;
    for (size_t k = 0; k < std::size(settings); k++)
      all += std::string(k == 0 ? "" : k + 1 < std::size(settings) ? ", " : " and ") + settings[k];
    devfail("%.*s is not a setting of quelt; the settings are %s", int(n), name, all.c_str());
  }
}

// Descriptors 0, 1 and 2 open, on /dev/null where one is closed, before anything else is
// opened: a picture, a recording or a display's connection is never taken for a standard stream.
static void openstandard() {
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int got = open("/dev/null", fd ? O_WRONLY : O_RDONLY);
    if (got >= 0 && got != fd) dup2(got, fd), close(got);
    if (fd == 1) outclosed = true;
  }
}

#ifndef __EMSCRIPTEN__
// At a normal end (status 0), after the host is given back: the credit line went out whole,
// or the run has failed after all. A reader that has gone ends the run by SIGPIPE first.
static void checkout(int status, void *) {
  if (status != 0) return;
  errno = 0;
  bool lost = fflush(stdout) != 0 || ferror(stdout);
  if (!lost && !outclosed) return;
  fprintf(stderr, "quelt: cannot write the credit line: %s\n",
          outclosed ? "standard output is closed" : strerror(errno ? errno : EIO));
  _exit(2);  // in an exit handler: exit may not be called again
}
#endif

void devstart() {
  if (pending && !finishing) actonsignal();
  if (started) return;
  started = true;
  openstandard();
  checksettings();
#ifndef __EMSCRIPTEN__
  on_exit(checkout, nullptr);  // before the host's own handler, so it runs after it
#endif
  const char *d = getenv("QUELT_DISPLAY");
  const char *f = getenv("QUELT_FRAMES");
  const char *rec = getenv("QUELT_RECORD");
  if (d && *d) {
    host = display(d);
    if (!host) {
      host = &headless;
      devfail("QUELT_DISPLAY=%s is not a display; use fullscreen, window, terminal, "
              "terminal:kitty, terminal:sixel, terminal:blocks or none", d);
    }
  } else {
    host = display(nullptr);
    if (!host) {
      host = &headless;
      devfail("no display to show the demo on; set QUELT_DISPLAY=none to run it headless "
              "(QUELT_FRAMES and QUELT_RECORD say how long, and where to record it)");
    }
  }
  framesleft = f && *f ? parseframes(f) : -1;
  if (rec && *rec) {
    if (!recopen(rec)) exit(2);
    recording = true;
    struct sigaction ign{};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, &pipewas);
    snprintf(leftline, sizeof leftline, "\nquelt: stopped before the recording was finished; %s\n",
             recleft().c_str());
    leftlen = strlen(leftline);
    progress = isatty(2) && strcmp(host->name, "terminal") != 0;  // not over the picture
  }
  vm.t0 = nanos();
  vm.seen = -1;
  atexit(atend);
  if (host->open) host->open();
  guard();
  if (progress && framesleft < 0) fprintf(stderr, "quelt: recording %s; any key or Ctrl-C stops it\n", rec);
  if (recording || host->restore) {  // not where it was ignored when we came (nohup, a shell's &)
    struct sigaction sa{}, was{};
    sa.sa_flags = SA_NODEFER;  // the same signal again while one is acted on: at once
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      sa.sa_handler = onsignal;
      if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler != SIG_IGN) sigaction(sig, &sa, nullptr);
    }
    sa.sa_handler = onalarm;
    sigaction(SIGALRM, &sa, nullptr);
    watching = true;
  }
}

void devuse(const presenter *p, long frames) {
  started = true;
  host = p;
  framesleft = frames;
}

void devreset() {
  auto *trace = vm.trace;
  vm = machine{};
  vm.trace = trace;
  vm.mode = 3;
  vm.t0 = nanos();
  vm.seen = -1;
  memset(screen, 0, sizeof screen);
  dosreset();
  captured = 0;
  failing = false;
}

// The progress line: frames, seconds of animation, bytes written.
static void drawprogress() {
  int64_t now = nanos();
  if (now - progressat < 100000000) return;
  progressat = now;
  char of[32] = "", size[48] = "";
  if (framesleft >= 0) snprintf(of, sizeof of, " of %ld", framesleft);
  int64_t bytes = recsize();
  if (bytes >= 0 && bytes < 1000000) snprintf(size, sizeof size, ", %.0f kB written", bytes / 1e3);
  if (bytes >= 1000000) snprintf(size, sizeof size, ", %.1f MB written", bytes / 1e6);
  fprintf(stderr, "\rquelt: recording frame %llu%s, %.1f s of animation%s\033[K", (unsigned long long)captured,
          of, double(captured) * refreshnum / refreshden / 1e9, size);
}

// A retrace began: the frame before it is whole.
void onretrace() {
  if (recording && vm.edges >= 2) {
    recframe();
    captured = vm.edges - 1;
    if (progress) drawprogress();
  }
  if (host->show) host->show();
}

// Before a mode set clears the screen: the last frame is whole, and recorded.
void onmode(uint16_t from, uint16_t to) {
  if (from == 0x13 && to != 0x13 && recording && vm.edges > captured) {
    recframe();
    captured = vm.edges;
  }
}

// After it, with the host in text mode again: the recording is finished, and what it has to
// say shows on the normal screen.
void onmodeset(uint16_t from, uint16_t to) {
  if (to == 0x13 && host->hidesstderr) holdstderr();
  if (from == 0x13 && to != 0x13) showheld();
  if (from == 0x13 && to != 0x13 && recording) {
    finish(vm.keysread > 0);  // a run that ended by a key keeps it; an error does not
    sigaction(SIGPIPE, &pipewas, nullptr);
    if (int sig = pending) {  // it came while the recording was finished, and kept
      givebackending(sig);
      dieas(sig);
    }
  }
}

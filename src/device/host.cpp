// host.cpp - choosing and starting the host from QUELT_DISPLAY, QUELT_FRAMES, QUELT_RECORD.
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine.h"

const presenter *host = &headless;  // what shows the machine
long framesleft = -1;         // frames until the space of QUELT_FRAMES (-1: no such key)

static bool started;                   // the settings have been read and the host opened
static bool recording;                 // a recording is open
static uint64_t captured;              // frames handed to the recorder
static volatile sig_atomic_t pending;  // a signal that ends the run, waiting to be acted on
static bool progress;                  // show a progress line on standard error
static int64_t progressat;             // when the progress line was last drawn

static void atend() {
  if (recording) recend(false);
  if (host && host->close) host->close();
}

// A signal that ends the run: give the terminal back, and let a recording be closed first.
static void onsignal(int sig) {
  if (recording) {
    pending = sig;
    return;
  }
  if (host->restore) host->restore();
  signal(sig, SIG_DFL);
  raise(sig);
}

static void actonsignal() {
  int sig = pending;
  pending = 0;
  if (host->close) host->close();
  if (progress) fputs("\r\033[K", stderr);
  fprintf(stderr, "quelt: stopped (%s); keeping the %llu frames recorded so far\n", strsignal(sig),
          (unsigned long long)captured);
  recording = false;
  recend(true);
  signal(sig, SIG_DFL);
  raise(sig);
}

// The host has gone under the run (a display server, a terminal): end as a hangup does, the
// recording kept, one line on stderr. The host has already marked itself closed.
void devhangup(const char *what) {
  if (host->close) host->close();
  if (progress) fputs("\r\033[K", stderr);
  if (recording) {
    recording = false;
    recend(true);
    fprintf(stderr, "quelt: %s; kept the %llu frames recorded so far\n", what, (unsigned long long)captured);
  } else {
    fprintf(stderr, "quelt: %s\n", what);
  }
  signal(SIGHUP, SIG_DFL);
  raise(SIGHUP);
  _exit(128 + SIGHUP);
}

void devfail(const char *fmt, ...) {
  if (host && host->close) host->close();  // first, so the line shows on the normal screen
  va_list ap;
  va_start(ap, fmt);
  fputs("quelt: ", stderr);
  vfprintf(stderr, fmt, ap);
  fputc('\n', stderr);
  va_end(ap);
  exit(2);
}

const presenter *display(const char *name) {
  for (int n = 0; n < ndisplays; n++) {
    const displayentry &e = displays[n];
    if (name ? !strcmp(name, e.name) : e.reachable && e.reachable()) return e.shows;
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

void devstart() {
  if (pending) actonsignal();
  if (started) return;
  started = true;
  const char *d = getenv("QUELT_DISPLAY");
  const char *f = getenv("QUELT_FRAMES");
  const char *rec = getenv("QUELT_RECORD");
  if (d && *d) {
    host = display(d);
    if (!host) {
      host = &headless;
      devfail("QUELT_DISPLAY=%s is not a display; use fullscreen, window, terminal or none", d);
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
    progress = !host->realclock && framesleft > 0 && isatty(2);
  }
  vm.t0 = nanos();
  vm.seen = -1;
  atexit(atend);
  if (host->open) host->open();
  if (recording || host->restore) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      struct sigaction sa{};
      sa.sa_handler = onsignal;
      sigaction(sig, &sa, nullptr);
    }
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
}

static void drawprogress() {
  int64_t now = nanos();
  if (now - progressat < 100000000) return;
  static int64_t firstat;
  static uint64_t firstframe;
  if (!firstat) firstat = now, firstframe = captured;
  double secs = (now - firstat) / 1e9;
  double rate = secs > 0 ? (captured - firstframe) / secs : 0;
  fprintf(stderr, "\rquelt: recording frame %llu of %ld, %.0f frames a second\033[K",
          (unsigned long long)captured, framesleft, rate);
  progressat = now;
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
  if (from == 0x13 && to != 0x13 && recording) {
    if (progress) fputs("\r\033[K", stderr);
    recording = false;
    recend(vm.keysread > 0);  // a run that ended by a key keeps it; an error does not
  }
}

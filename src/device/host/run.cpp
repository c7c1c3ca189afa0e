// run.cpp - the host's side of a run: started at the machine's first use, the machine's events
// answered (a frame recorded and shown at each retrace, the recording finished at text mode),
// and the keys of QUELT_FRAMES and the display brought to its keyboard.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../record/record.h"
#include "run.h"

const presenter *host = &nullhost;  // what shows the machine
long framesleft = -1;               // frames until the space of QUELT_FRAMES (-1: no such key)
runstate run;

static bool typed;          // the space of QUELT_FRAMES has gone into the keyboard buffer
static int64_t progressat;  // when the progress line was last drawn
static void drawprogress();

void devstart() {
  if (pending && !finishing) actonsignal();
  if (run.started) return;
  run.started = true;
  openstandard();
  ignorefilelimit();
  checksettings();
  checkcreditatexit();
  const char *d = getenv("QUELT_DISPLAY");
  const char *f = getenv("QUELT_FRAMES");
  const char *rec = getenv("QUELT_RECORD");
  host = choosedisplay(d);
  framesleft = f && *f ? framessetting(f) : -1;
  pcevents.realclock = host->realclock || framesleft < 0;  // only a count of frames runs flat out
  if (rec && *rec) {
    recopen(rec);
    run.recording = true;
    keeppipes(true);
    sayifstopped(recleft());
    run.progress = stderrterminal() && !host->hidesstderr;  // not over the picture
    if (run.progress) recprogress(drawprogress);            // also while the writer catches up
  }
  vm.t0 = nanos();
  vm.seen = -1;
  atexit(atend);
  if (host->open) host->open();
  guardhost();
  if (run.progress && framesleft < 0) fprintf(stderr, "quelt: recording %s; any key or Ctrl-C stops it\n", rec);
  if (run.recording || host->restore) watchsignals();
}

void devuse(const presenter *p, long frames) {
  run.started = true;
  host = p;
  pcevents.realclock = p->realclock;
  framesleft = frames;
}

void devreset() {
  pcreset();
  typed = false;
  run.captured = 0;
  run.failing = false;
}

// The progress line: frames, seconds of animation, bytes written; once the run has ended, the
// frames written of those captured.
static void drawprogress() {
  int64_t now = nanos();
  if (now - progressat < 100000000) return;
  progressat = now;
  char of[32] = "", size[48] = "";
  uint64_t frames = finishing ? recwritten() : run.captured;
  if (finishing) snprintf(of, sizeof of, " of %llu", (unsigned long long)run.captured);
  else if (framesleft >= 0) snprintf(of, sizeof of, " of %ld", framesleft);
  int64_t bytes = recsize();
  if (bytes >= 0 && bytes < 1000000) snprintf(size, sizeof size, ", %.0f kB written", bytes / 1e3);
  if (bytes >= 1000000) snprintf(size, sizeof size, ", %.1f MB written", bytes / 1e6);
  fprintf(stderr, "\rquelt: recording frame %llu%s, %.1f s of animation%s\033[K", (unsigned long long)frames, of,
          double(frames) * refreshnum / refreshden / 1e9, size);
}

// A retrace began: the frame before it is whole.
static void retrace() {
  frameview f = pcframe();
  if (run.recording && vm.edges >= 2) {
    recframe(f);
    run.captured = vm.edges - 1;
    if (run.progress) drawprogress();
  }
  if (host->show) host->show(f);
}

// Before a mode set clears the screen: the last frame is whole, and recorded.
static void modesetting(uint16_t from, uint16_t to) {
  if (from == 0x13 && to != 0x13 && run.recording && vm.edges > run.captured) {
    recframe(pcframe());
    run.captured = vm.edges;
  }
}

// After it, the display told; in text mode again the recording is finished, and what it has
// to say shows on the normal screen.
static void modeset(uint16_t from, uint16_t to) {
  if (host->mode) host->mode(to);
  if (to == 0x13 && host->hidesstderr) holdstderr();
  if (from == 0x13 && to != 0x13) showheld();
  if (from == 0x13 && to != 0x13 && run.recording) {
    finishrecording(vm.keysread > 0);  // a run that ended by a key keeps it; an error does not
    keeppipes(false);
    if (int sig = pending) {  // it came while the recording was finished, and kept
      beginending(sig);
      givebackhost();
      endnowas(sig);
    }
  }
}

// QUELT_FRAMES types a space once that many frames are drawn; else the display's input.
static bool keyready(bool wait) {
  if (framesleft >= 0 && !typed && vm.edges >= uint64_t(framesleft)) {
    typed = true;
    pckey(' ');
    return true;
  }
  return host->poll && host->poll(wait);
}

static int readkey() { return host->read ? host->read() : -1; }

static void sleep(int64_t until) { host->sleep ? host->sleep(until) : sleepuntil(until); }

pchooks pcevents = {
    .realclock = false,
    .touched = devstart,
    .retrace = retrace,
    .modesetting = modesetting,
    .modeset = modeset,
    .keyready = keyready,
    .readkey = readkey,
    .sleep = sleep};

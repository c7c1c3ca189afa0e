// end.cpp - how a run ends: by a failure (devfail), by a signal or a display that has gone
// (endbysignal), or at exit (atend); each gives the display back and keeps or drops the recording.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../record/record.h"
#include "run.h"

void givebackhost() {
  if (!run.hostlost && host && host->close) host->close();
  showheld();
}

void givebackinsignal() {
  if (!run.hostlost && host->restore) host->restore();
  showheld();
}

void atend() {
  run.exiting = true;
  if (run.recording) recend(false);
  givebackhost();
}

// A write error on stderr meanwhile is no reason to lose the recording.
void finishrecording(bool keep) {
  finishing = 1;
  run.recording = false;
  if (run.progress) fputs("\r\033[K", stderr);
  recend(keep);
  finishing = 0;
}

// The recording first: it does not need the display, which may not take its giving back.
void endbysignal(int sig, const char *what) {
  hostcallended();
  bool was = run.recording;
  if (run.recording) finishrecording(true);
  std::string kept = was ? reckept() : "";
  beginending(sig);
  givebackhost();
  fprintf(stderr, "quelt: %s%s%s\n", what, kept.empty() ? "" : "; ", kept.c_str());
  endnowas(sig);
}

void devstop(int sig, const char *why) {
  std::string what = std::string("stopped (") + why + ")";
  endbysignal(sig, what.c_str());
}

// A second failure while the first is ending the run (or one during the exit handlers) is
// said after the first, and ends the run at once: neither exit nor the host's close is
// entered twice.
void devfail(const char *fmt, ...) {
  static char line[8192];  // the failure's line, made before the host is closed
  static bool unsaid;      // and not yet written
  char own[sizeof line];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(own, sizeof own, fmt, ap);
  va_end(ap);
  if (run.failing) {
    if (unsaid) fprintf(stderr, "quelt: %s\n", line), unsaid = false;
    fprintf(stderr, "quelt: %s\n", own);
    _Exit(2);
  }
  run.failing = true;
  memcpy(line, own, sizeof line);
  unsaid = true;
  givebackhost();  // first, so the line shows on the normal screen, after what was held
  if (run.progress && run.recording) fputs("\r\033[K", stderr);
  fprintf(stderr, "quelt: %s\n", line);
  unsaid = false;
  if (run.exiting) _Exit(2);
  exit(2);
}

// streams_posix.cpp - the standard streams on a POSIX system: descriptors 0-2 held open,
// standard error held while a display hides its terminal, the credit line checked at exit.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "run.h"

static bool outclosed;    // standard output was closed at start: the credit line is lost
static int realerr = -1;  // standard error while a display hides it (-1: not hidden)
static int heldfd = -1;   // an unnamed file that holds what is written to it meanwhile

// Before anything else is opened: a picture, a recording or a display's connection is never
// taken for a standard stream.
void openstandard() {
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

// Registered before the host's own exit handler, so that it runs after it.
void checkcreditatexit() {
#ifndef __EMSCRIPTEN__
  on_exit(checkout, nullptr);
#endif
}

// The display has taken the screen that standard error shows on: its lines wait in a file.
void holdstderr() {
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

// Standard error back, and what was held written to it, in order.
void showheld() {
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

bool stderrterminal() { return isatty(2); }

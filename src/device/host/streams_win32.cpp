// streams_win32.cpp - the standard streams on Windows: held open (on NUL where there is none),
// binary, so that a pipe or a file gets the bytes a Linux build writes, but text on a console
// (lines end there as on DOS), the console's code page UTF-8 while the run lasts, and the
// credit line checked at exit. A console made for this program alone is let go.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "run.h"

static bool outclosed;  // standard output was closed at start: the credit line is lost
static bool desktop;    // started from the desktop (Start menu, Explorer): nobody reads the streams
static UINT codepage;   // the console's output code page before the run (0: not changed)
static DWORD errmode;   // standard error's console mode before the run
static bool errvt;      // and whether it was changed to take escape sequences

static HANDLE handleof(int fd) { return HANDLE(_get_osfhandle(fd)); }

static bool console(int fd) {
  DWORD mode;
  return GetConsoleMode(handleof(fd), &mode) != 0;
}

static void giveconsoleback() {
  if (codepage) SetConsoleOutputCP(codepage);
  if (errvt) SetConsoleMode(handleof(2), errmode);
  codepage = 0, errvt = false;
}

// Whether no stream of the three was given, as when the desktop starts a program of the GUI
// subsystem (quelt.scr): then there is no one to give the credit line to.
static bool nostreams() {
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
    if (HANDLE h = GetStdHandle(which); h && h != INVALID_HANDLE_VALUE) return false;
  return true;
}

// A console program started from the desktop gets a console window of its own, which would
// stand behind the picture: when this program is the only one on a console that has a window,
// the console is let go at once, and the streams with it. Not for "none", whose keyboard it is.
// (Wine on a terminal gives a console with no window: that one stays.)
static void leaveownconsole() {
  DWORD ids[2];
  const char *d = getenv("QUELT_DISPLAY");
  if (!GetConsoleWindow() || GetConsoleProcessList(ids, 2) != 1 || (d && !strcmp(d, "none"))) return;
  FreeConsole();
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) SetStdHandle(which, nullptr);
  desktop = true;
}

void openstandard() {
  _fmode = _O_BINARY;  // every file opened from here on
  leaveownconsole();
  desktop = desktop || nostreams();
  FILE *streams[] = {stdin, stdout, stderr};
  for (int fd = 0; fd <= 2; fd++) {
    if (!desktop && handleof(fd) != INVALID_HANDLE_VALUE && handleof(fd) != HANDLE(-2)) continue;
    if (!freopen("NUL", fd ? "wb" : "rb", streams[fd])) continue;
    if (fd == 1) outclosed = !desktop;
  }
  for (int fd = 0; fd <= 2; fd++) _setmode(fd, fd && console(fd) ? _O_TEXT : _O_BINARY);
  if (console(1) || console(2)) {
    codepage = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);  // the messages are UTF-8, as on Linux (256 × 64)
  }
  if (console(2) && GetConsoleMode(handleof(2), &errmode))  // the progress line's \r and erase
    errvt = SetConsoleMode(handleof(2), errmode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

// At exit after the demo has read its key (a normal end: status 0), after the host is given
// back: the credit line went out whole, or the run has failed after all.
static void checkout() {
  bool normal = vm.keysread > 0 && !run.failing;
  errno = 0;
  bool lost = normal && (fflush(stdout) != 0 || ferror(stdout));
  if (normal && (lost || outclosed)) {
    fprintf(stderr, "quelt: cannot write the credit line: %s\n",
            outclosed ? "standard output is closed" : strerror(errno ? errno : EIO));
    fflush(stderr);
    giveconsoleback();
    _exit(2);  // in an exit handler: exit may not be called again
  }
  giveconsoleback();
}

// Registered before the host's own exit handler, so that it runs after it.
void checkcreditatexit() { atexit(checkout); }

void holdstderr() {}  // no display of this build hides standard error's console
void showheld() {}

bool stderrterminal() { return errvt; }

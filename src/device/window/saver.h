// saver.h - the arguments Windows starts a screen saver with, read from the command line as
// Windows' own screen savers read them; any other arguments are no screen saver's and ignored.
#pragma once
#include <cstdint>

struct saverargs {
  enum { none, full, preview, settings } how = none;  // none, /s, /p HWND, /c[:HWND]
  uint64_t window = 0;  // /p: the window to draw in; /c: the one the dialog belongs to (0: none)
};

// From a whole command line as the system gives it, the program's own name first (quoted or
// not): the first argument, /s, /p, /c or -s, -p, -c in either case; a window after /p as
// "/p 1234" or "/p:1234", after /c as "/c:1234". /p with no number in decimal is how = preview
// and window = 0.
saverargs saverarguments(const wchar_t *commandline);
// This process's own (Windows' GetCommandLineW), read once.
const saverargs &saverasked();

// host.h - the host that runs the virtual PC: its settings, the display it chose, the
// recording, and how a run ends.
#pragma once
#include <string>

#include "../display.h"

extern const presenter *host;  // what shows the machine
extern long framesleft;        // QUELT_FRAMES: frames until a space is typed (-1: never)

// The display called name in QUELT_DISPLAY (null: none such), or with name null the one to
// use when it is unset: the first reachable one in the table (null: none is there).
const presenter *display(const char *name);
// The names QUELT_DISPLAY takes, from the table: "fullscreen, window, ... or none".
std::string displaynames();

void devstart();                               // read the settings and open the host (once)
void devuse(const presenter *p, long frames);  // for tests: use this host, skip the settings
void devreset();                               // for tests: a machine as at power-on

// Ends the run as signal sig does, from outside a signal handler: the host given back, a
// recording finished and kept, one line on stderr ("stopped (why)"), then the signal's end.
[[noreturn]] void devstop(int sig, const char *why);

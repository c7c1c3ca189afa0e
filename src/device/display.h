// display.h - what a display is to the host: its hooks, its row in a build's table, and the
// ways it may end the run. Each display's folder defines its presenters against this.
#pragma once
#include <cstdint>

#include "pc/pc.h"

// A display, written with designated initialisers; every hook may be left out (null).
struct presenter {
  const char *name = nullptr;
  bool realclock = false;                      // paced by the wall clock (false: time jumps at every port read)
  void (*open)() = nullptr;                    // at start-up, before anything is shown: fail here, not later
  void (*mode)(int mode) = nullptr;            // after a mode switch
  void (*show)(const frameview &f) = nullptr;  // a retrace began: f is a whole frame
  bool (*poll)(bool wait) = nullptr;           // host input to the keyboard (pckey); true when a character is ready
  int (*read)() = nullptr;                     // take a character from the host's own stream (-1: none there)
  void (*sleep)(int64_t until) = nullptr;      // sleep until this time on the monotonic clock, in ns
  void (*close)() = nullptr;                   // give the host back as it was, at exit; safe to call twice
  void (*restore)() = nullptr;                 // the same from a signal handler: async-signal-safe calls only
  bool hidesstderr = false;                    // its screen hides standard error's terminal while shown:
                                               // lines written there meanwhile wait until it is given back
};

// A display a build offers: its QUELT_DISPLAY name, how it shows, whether it is there to be
// the default (null: never chosen unless named), and the ways of showing its name may carry
// after a colon (terminal:sixel), which the display reads itself (null: none).
struct displayentry {
  const char *name;
  const presenter *shows;
  bool (*reachable)();
  const char *const *ways = nullptr;  // null-terminated
  const char *(*whynot)() = nullptr;  // once reachable said no: why, in a few words
};
extern const displayentry displays[];  // one table per build, in the order the default is
extern const int ndisplays;            // looked for

// For tests and benchmarks: a display with no hooks at all, on the virtual clock.
inline const presenter nullhost = {.name = "null"};

// The display has gone under the run (a display server, a terminal): the run ends as a
// hangup does. The display has already marked itself closed.
[[noreturn]] void devhangup(const char *what);

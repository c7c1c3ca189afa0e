// run.h - between the host's own files: the state of a run and the calls that start and end it.
//
// settings.cpp reads the environment, choose.cpp picks the display from the table, run.cpp
// answers the machine's events, end.cpp ends a run in each of its ways, and the *_posix.cpp
// files hold what only a POSIX system has: signals, and the standard streams' descriptors.
#pragma once
#include <csignal>
#include <cstdint>
#include <string>

#include "host.h"

// A run as the host sees it.
struct runstate {
  bool started;       // the settings have been read and the host opened
  bool recording;     // a recording is open
  bool progress;      // a progress line is shown on standard error while recording
  uint64_t captured;  // frames handed to the recorder
  bool exiting;       // the exit handlers are running: exit may not be called again
  bool failing;       // a failure is ending the run (until a test resets the machine)
  bool hostlost;      // a call into the display was left half-done: it is not called again
};
extern runstate run;

// Set from signal handlers.
extern volatile sig_atomic_t pending;    // a signal that ends the run, waiting to be acted on
extern volatile sig_atomic_t finishing;  // the recording is being finished: signals wait for it

// settings.cpp
void checksettings();               // refuses a QUELT_ variable that is no setting
long framessetting(const char *s);  // QUELT_FRAMES as a count, or refused

// choose.cpp
const presenter *choosedisplay(const char *name);  // QUELT_DISPLAY's display, or refused

// end.cpp
void givebackhost();                                       // the display as it was, then what its screen hid
void givebackinsignal();                                   // the same from a signal handler
void finishrecording(bool keep);                           // the recording finished, kept or not
[[noreturn]] void endbysignal(int sig, const char *what);  // keeps the recording, one line
void atend();                                              // at exit: an unfinished recording removed, all given back

// signals_posix.cpp
void watchsignals();                         // the signals that end a run, and the alarm, caught
void guardhost();                            // the display's hooks called through the stall guard
void beginending(int sig);                   // the run is ending as sig: another signal ends it now
void hostcallended();                        // no call into the display is under way (it was left)
[[noreturn]] void endnowas(int sig);         // the process ends as sig does, at once
[[noreturn]] void actonsignal();             // the pending signal acted on
void ignorefilelimit();                      // a write past the file-size limit fails, it does not kill
void keeppipes(bool on);                     // while recording, a closed pipe is an error, not a signal
void sayifstopped(const std::string &left);  // what a second signal during the finish says

// streams_posix.cpp
void openstandard();       // descriptors 0-2 open, on /dev/null where closed
void checkcreditatexit();  // a lost credit line turns a normal end into status 2
void holdstderr();         // standard error held while the display hides it
void showheld();           // and given back, with what was held (async-signal-safe)
bool stderrterminal();     // standard error is a terminal (a progress line shows)

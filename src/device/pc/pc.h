// pc.h - the virtual PC behind device.h: its state, its clock, the events it raises for the
// host that runs it, and the frame as a display takes it.
//
// The machine knows nothing of hosts or displays. It asks and tells through pcevents, which
// the host fills in; a display gets the frame as a frameview and types through pckey.
#pragma once
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "../device.h"

// 70.086 Hz: the 25.175 MHz dot clock over 800 clocks a line and 449 lines a frame.
// One refresh lasts 1796 / 125875 s; the retrace bit is up for the first two lines of it.
constexpr int64_t refreshnum = 1796000000000;  // refresh period in ns, times refreshden
constexpr int64_t refreshden = 125875;
constexpr int64_t retracens = 2 * 800 * 1000000000LL / 25175000;  // 63.6 us

struct machine {
  uint8_t dac[256][3];                               // colour registers: red, green, blue, six bits each
  uint8_t dacindex;                                  // DAC write index (port 0x3C8)
  uint8_t dacpart;                                   // which of red, green, blue the next data byte is (0..2)
  uint8_t daclatch[3];                               // data bytes of the entry being written
  uint16_t mode;                                     // current video mode: 3 text, 0x13 graphics
  bool bit;                                          // the retrace bit as the program last read it
  int64_t t0;                                        // real clock: when retrace 0 began, monotonic ns
  int64_t seen;                                      // real clock: the last retrace reported to the program
  int64_t vtime;                                     // virtual clock: transitions of the retrace bit so far
  uint64_t edges;                                    // retraces the program has seen begin: frames drawn so far
  uint64_t keysread;                                 // characters taken by getch
  std::deque<uint8_t> keys;                          // the DOS keyboard buffer
  std::vector<std::pair<uint16_t, uint8_t>> *trace;  // when set, every port write is logged here
};

extern machine vm;  // the one virtual PC

// What the machine raises and asks, filled in by the host that runs it (every member is set).
struct pchooks {
  bool realclock;     // paced by the wall clock (false: time jumps at every port read)
  void (*touched)();  // the program used a port or an interrupt: the host starts on the first
  void (*retrace)();  // a retrace began: the frame buffer holds a whole frame
  void (*modesetting)(uint16_t from, uint16_t to);  // a mode set is about to clear the screen
  void (*modeset)(uint16_t from, uint16_t to);      // it has been made, with the mode's colours
  bool (*keyready)(bool wait);                      // host input brought in (pckey); true when a character is ready
  int (*readkey)();                                 // a character from the host's own stream (-1: none there)
  void (*sleep)(int64_t until);                     // the retrace wait on the real clock: until then, monotonic ns
};
extern pchooks pcevents;

// The frame as displays take it: palette indices and the colour registers they index.
struct frameview {
  const uint8_t *pixels;    // width x height indices, pitch bytes a row
  const uint8_t (*dac)[3];  // the 256 colour registers, six bits a component
  int width, height, pitch;
};
frameview pcframe();         // the frame buffer and the DAC as they stand
void pckey(uint8_t c);       // a character typed on the host, into the keyboard buffer
void pcreset();              // the machine as at power-on (tests)
void vgamode(uint8_t mode);  // the VGA's side of a BIOS mode set

int64_t nanos();               // the monotonic clock in ns (async-signal-safe)
void sleepuntil(int64_t t);    // sleeps until t on that clock
int64_t retraceat(int64_t k);  // when retrace k begins on the real clock

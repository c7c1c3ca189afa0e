// machine.h - inside the virtual PC: its state, the presenters that show it, the recorder.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "device.h"

// 70.086 Hz: the 25.175 MHz dot clock over 800 clocks a line and 449 lines a frame.
// One refresh lasts 1796 / 125875 s; the retrace bit is up for the first two lines of it.
constexpr int64_t refreshnum = 1796000000000;  // refresh period in ns, times refreshden
constexpr int64_t refreshden = 125875;
constexpr int64_t retracens = 2 * 800 * 1000000000LL / 25175000;  // 63.6 us

// A host that shows the machine. Every hook may be left null.
struct presenter {
  const char *name;
  bool realclock;           // paced by the wall clock (false: time jumps at every port read)
  void (*open)();           // at start-up, before anything is shown: fail here, not later
  void (*mode)(int mode);   // after a mode switch
  void (*show)();           // a retrace began: screen holds a whole frame
  bool (*poll)(bool wait);  // bring host input into keys; true when a character is ready
  int (*read)();            // take a character from the host's own stream (-1: none there)
  void (*sleep)(int64_t until);  // sleep until this time on the monotonic clock, in ns
  void (*close)();          // give the host back as it was, at exit; safe to call twice
  void (*restore)();        // the same from a signal handler: async-signal-safe calls only
};

struct machine {
  uint8_t dac[256][3];      // colour registers: red, green, blue, six bits each
  uint8_t dacindex;         // DAC write index (port 0x3C8)
  uint8_t dacpart;          // which of red, green, blue the next data byte is (0..2)
  uint8_t daclatch[3];      // data bytes of the entry being written
  uint16_t mode;            // current video mode: 3 text, 0x13 graphics
  bool bit;                 // the retrace bit as the program last read it
  int64_t t0;               // real clock: when retrace 0 began, monotonic ns
  int64_t seen;             // real clock: the last retrace reported to the program
  int64_t vtime;            // virtual clock: transitions of the retrace bit so far
  uint64_t edges;           // retraces the program has seen begin: frames drawn so far
  uint64_t keysread;        // characters taken by getch
  std::deque<uint8_t> keys; // the DOS keyboard buffer
  std::vector<std::pair<uint16_t, uint8_t>> *trace;  // when set, every port write is logged here
};

extern machine vm;           // the one virtual PC
extern presenter *host;      // what shows it
extern long framesleft;      // QUELT_FRAMES: frames until a space is typed (-1: never)

// The display called name in QUELT_DISPLAY (null: none such), or with name null the one to
// use when it is unset (null: none is there). One per build: displays.cpp, web.cpp.
presenter *display(const char *name);

extern presenter headless;   // no output: virtual clock, standard input as keyboard
extern presenter window;     // SDL2, in a window
extern presenter fullscreen; // SDL2, full screen
bool windowreachable();      // a graphical display is there for SDL (and SDL is up on it)
extern presenter terminal;   // half-block cells on the controlling terminal
bool terminalreachable();    // the process has a controlling terminal that TERM says can draw

int64_t nanos();                          // monotonic clock in ns
int64_t retraceat(int64_t k);             // when retrace k begins on the real clock
void devstart();                          // read the settings and open the host (once)
void devuse(presenter *p, long frames);   // for tests: use this host, skip the settings
void devreset();                          // for tests: a machine as at power-on
[[noreturn]] void devfail(const char *fmt, ...);  // "quelt: ..." on stderr, host restored, exit 2

// Showing the frame: the 4:3 picture rectangle centred in width x height; the DAC's colours
// widened to eight bits a component ((v * 255 + 31) / 63), as red, green, blue bytes or as
// 0x00RRGGBB (rgba: the bytes R, G, B, 255 in memory); the frame sharply scaled into such
// pixels, borders black.
void picturerect(int width, int height, int &x, int &y, int &w, int &h);
void palette24(uint8_t colours[256][3]);
void palette32(uint32_t colours[256], bool rgba = false);
void sharpscale(uint32_t *out, int pitch, int width, int height, bool rgba = false);

// Keys: a Unicode character in code page 437 (-1: none there); a window key by its SDL name
// as the DOS read returns it: the bytes in out and their count, 0 for none, -1 for text input.
int cp437(uint32_t codepoint);
int windowkey(const char *keyname, bool ctrl, bool alt, uint8_t out[2]);
int webkey(const char *key, bool ctrl, bool alt, uint8_t out[4]);  // by KeyboardEvent.key

// The terminal: a key's escape sequence after ESC (bytes used, 0 when none or not complete).
// Its frame encoders are in termcode.h.
int termsequence(const uint8_t *s, size_t n, uint8_t &scan);

// One indexed 8-bit PNG of a 320 x 200 frame, pHYs 6:5; false with why set on failure.
bool writepng(const char *name, const uint8_t *pixels, const uint8_t colours[256][3], std::string &why);

// The recorder: every frame drawn, captured when complete.
bool recopen(const std::string &path);    // check the path; false with a message when it is bad
void recframe();                          // capture the frame in screen with the DAC's colours
void recend(bool keep);                   // finish: keep the file, or remove what was written

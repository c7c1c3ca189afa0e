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

// A host that shows the machine, written with designated initialisers; every hook may be
// left out (null).
struct presenter {
  const char *name = nullptr;
  bool realclock = false;             // paced by the wall clock (false: time jumps at every port read)
  void (*open)() = nullptr;           // at start-up, before anything is shown: fail here, not later
  void (*mode)(int mode) = nullptr;   // after a mode switch
  void (*show)() = nullptr;           // a retrace began: screen holds a whole frame
  bool (*poll)(bool wait) = nullptr;  // bring host input into keys; true when a character is ready
  int (*read)() = nullptr;            // take a character from the host's own stream (-1: none there)
  void (*sleep)(int64_t until) = nullptr;  // sleep until this time on the monotonic clock, in ns
  void (*close)() = nullptr;          // give the host back as it was, at exit; safe to call twice
  void (*restore)() = nullptr;        // the same from a signal handler: async-signal-safe calls only
  bool hidesstderr = false;           // its screen hides standard error's terminal while shown:
                                      // lines written there meanwhile wait until it is given back
};

// A display a build offers: its QUELT_DISPLAY name, how it shows, whether it is there to be
// the default (null: never chosen unless named), and whether its name may carry a way of
// showing after a colon (terminal:sixel), which the display reads itself.
struct displayentry {
  const char *name;
  const presenter *shows;
  bool (*reachable)();
  bool ways = false;
};
// For tests and benchmarks: a host with no hooks at all, on the virtual clock.
inline const presenter nullhost = {.name = "null"};

extern const displayentry displays[];  // one table per build (displays.cpp, web.cpp), in the
extern const int ndisplays;            // order the default is looked for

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
extern const presenter *host;  // what shows it
extern long framesleft;      // QUELT_FRAMES: frames until a space is typed (-1: never)

// The display called name in QUELT_DISPLAY (null: none such), or with name null the one to
// use when it is unset: the first reachable one in the table (null: none is there).
const presenter *display(const char *name);

extern const presenter headless;   // no output: virtual clock, standard input as keyboard
extern const presenter window;     // SDL2, in a window
extern const presenter fullscreen; // SDL2, full screen
bool windowreachable();            // a graphical display is there for SDL (and SDL is up on it)
extern const presenter terminal;   // the controlling terminal: kitty or sixel images, or half blocks
bool terminalreachable();          // the process has a controlling terminal that TERM says can draw

int64_t nanos();                          // monotonic clock in ns
int64_t retraceat(int64_t k);             // when retrace k begins on the real clock
void devstart();                          // read the settings and open the host (once)
void devuse(const presenter *p, long frames);   // for tests: use this host, skip the settings
void devreset();                          // for tests: a machine as at power-on
// Ctrl-Z, from its handler once the host has given the terminal back: the process stopped as
// the signal would stop it, and the handler in place again when it is continued.
void stopjob(void (*handler)(int));
[[noreturn]] void devhangup(const char *what);    // the host went away: end as on a hangup

// Between the parts of the machine: the VGA's mode set (vga.cpp) that the BIOS call makes;
// what the host side (host.cpp) does when a retrace begins, before a mode set clears the
// screen and after it has been made; the DOS side's state back to power-on (dos.cpp).
void vgamode(uint8_t mode);
void onretrace();
void onmode(uint16_t from, uint16_t to);
void onmodeset(uint16_t from, uint16_t to);
void dosreset();
// Ends the run as signal sig does, from outside a signal handler: the host given back, a
// recording finished and kept, one line on stderr ("stopped (why)"), then the signal's end.
[[noreturn]] void devstop(int sig, const char *why);

// Showing the frame: the 4:3 picture rectangle centred in width x height; the DAC's colours
// widened to eight bits a component ((v * 255 + 31) / 63), as red, green, blue bytes or as
// 0x00RRGGBB (rgba: the bytes R, G, B, 255 in memory).
void picturerect(int width, int height, int &x, int &y, int &w, int &h);
void palette24(uint8_t colours[256][3]);
void palette32(uint32_t colours[256], bool rgba = false);

// The sharp scaler: for one output row or column, the two source pixels it lies between and
// the weight of the second (0..255); what a display keeps from frame to frame to scale into
// one buffer (each display holds its own).
struct scaletap { uint16_t a, b, w; };
struct scaler {
  int width = -1, height = -1, pitch = 0;  // the buffer planned for
  uint32_t *out = nullptr;
  bool rgba = false;
  int x = 0, y = 0, w = 0, h = 0;          // the picture rectangle in it
  std::vector<scaletap> cols, rows;        // the taps of each output column and row
  std::vector<uint16_t> starts;            // the first output column of each source column, and w
  std::vector<int> blends;                 // the output columns that blend two
  std::vector<uint16_t> weights;           // for each: 256 - w four times, then w four times
  std::vector<uint32_t> wide;              // two source rows at the final width, 4 spare each
};
// The frame sharply scaled into out (width x height pixels, pitch pixels a row), borders
// black. The borders are drawn only when the buffer or its size changed or whole is set
// (the window was exposed); true when they were, false when only the picture rectangle
// (s.x, s.y, s.w, s.h) changed.
bool sharpscale(scaler &s, uint32_t *out, int pitch, int width, int height, bool rgba = false, bool whole = false);

// Keys. Each host turns its own events into a key at its boundary; what the DOS read
// returns for one is in a single table (keys.cpp).
enum class key : uint8_t {
  none, enter, escape, backspace, tab, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10,
  up, down, left, right, home, end, pageup, pagedown, insert, del,
};
// A key as the DOS read function returns it: a control character, or 0 and the BIOS scan
// code, in out; their count (0: nothing, as for Alt+Enter, the displays' full-screen switch).
int doskey(key k, bool alt, uint8_t out[2]);
uint8_t ctrlletter(uint32_t c);  // Ctrl with a letter: its control character 1..26 (0: not a letter)
int32_t utf8(const unsigned char *&p);  // the code point at p, p past it (-1: malformed)
int cp437(uint32_t codepoint);          // a Unicode character in code page 437 (-1: none there)
// A window key by its SDL name, a browser key by its KeyboardEvent.key, as the DOS read
// returns it: the bytes in out and their count, 0 for none, -1 for text input still to come.
int windowkey(const char *keyname, bool ctrl, bool alt, uint8_t out[2]);
int webkey(const char *key, bool ctrl, bool alt, uint8_t out[4]);

// The terminal: a key's escape sequence after ESC (bytes used, 0 when none or not complete).
// Its frame encoders are in termcode.h.
int termsequence(const uint8_t *s, size_t n, uint8_t &scan);

// One indexed 8-bit PNG of a 320 x 200 frame, pHYs 6:5; false with why set on failure.
bool writepng(const char *name, const uint8_t *pixels, const uint8_t colours[256][3], std::string &why);

// The recorder: every frame drawn, captured when complete.
bool recopen(const std::string &path);    // check the path; false with a message when it is bad
void recframe();                          // capture the frame in screen with the DAC's colours
void recend(bool keep);                   // finish: keep the file, or remove what was written
std::string reckept();                    // what a run that is stopped now keeps ("": nothing)
std::string recleft();                    // where what was written is left when not finished
int64_t recsize();                        // bytes written so far (-1: all at the end)

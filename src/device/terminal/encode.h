// encode.h - the terminal display's encoders and the parser of its terminal's answers; only
// the terminal display and its tests and benchmarks include this.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "../pc/pc.h"

// What each encoder keeps from frame to frame; each display (or test) holds its own.
struct blockstate {
  int lw = -1, lh = -1;          // the target size the spans are for
  std::vector<uint16_t> xs, ys;  // per target column / row: the first source one, one past
  std::vector<uint32_t> sums;    // per source row and target column: r, g, b sums
  std::vector<uint32_t> px;      // the frame brought to the cells' pixels
};
struct sixelstate {
  uint8_t sent[256][3];         // the colours the terminal's registers hold
  bool valid = false;           // sent holds them: they were sent
  uint8_t reg[256];             // the register each DAC entry is sent as
  uint32_t selected[256] = {};  // how often each was selected in the last frame
};
struct kittystate {
  std::vector<uint8_t> rows, png;  // the picture's rows as PNG holds them, and the PNG
};

// v in decimal at o; past it. The same after s.
inline char *termdigits(char *o, unsigned v) {
  char b[10];
  int n = 0;
  do b[n++] = char('0' + v % 10), v /= 10;
  while (v);
  while (n) *o++ = b[--n];
  return o;
}
inline void termnumber(std::string &s, unsigned v) {
  char b[10];
  s.append(b, size_t(termdigits(b, v) - b));
}

// Every frame's opening: a synchronized update begun, the screen cleared first when clear; an
// empty picture (empty) ends it there. False when there is nothing more to draw.
bool termopening(std::string &s, bool clear, bool empty);

// Half blocks. Where the 4:3 picture goes in width x height cells (x, y in cells, w cells
// wide, h pixel rows of two to a cell); the frame averaged down or grown to w x h as
// 0x00RRGGBB; one whole frame of output, clear: the screen is cleared first.
void termgeometry(int width, int height, int &x, int &y, int &w, int &h);
void termaverage(blockstate &st, const frameview &f, int w, int h, std::vector<uint32_t> &px);
void termencode(blockstate &st, const frameview &f, std::string &s, int width, int height, bool rgb, bool clear);

// Pixels: a terminal of cols x rows cells of cw x ch pixels, the last reserve rows left free,
// images no larger than maxw x maxh (0: no limit); the picture's cell (col, row, from 0) and
// its size in pixels, w x h: the largest whole multiple of 320 x 240 that fits, up to most
// times (0: any), else the largest 4:3 size; centred on whole cells.
struct pixelplace {
  int col, row, w, h;
};
pixelplace pixelgeometry(int cols, int rows, int cw, int ch, int reserve, int maxw = 0, int maxh = 0, int most = 16);

// One whole frame as a sixel image at p, in the DAC's colours as registers 0-255, numbered by
// how much of the frame each colour paints when they are defined (again only when one changed,
// or clear), each six-pixel band in layers painted over each other; as a kitty image (id 1, placement 1: each frame
// replaces the last), an 8-bit PNG in the DAC's colours. clear: the screen is cleared.
void sixelencode(sixelstate &st, const frameview &f, std::string &s, pixelplace p, bool clear);
void kittyencode(kittystate &st, const frameview &f, std::string &s, pixelplace p, bool clear);
extern const char kittyfree[];  // frees the image and its data

// The questions asked of the terminal at start, each with the shape of its reply. They come
// in two rounds, each ended by the device attributes, which every terminal answers: first what
// any terminal may answer, then, only of a terminal that draws sixel and not kitty images, the
// sixel questions (which some other terminals log as errors).
//   kitty graphics: a 1 x 1 RGB image checked, never stored (a=q). APC G i=31 ; OK ST
//     from kitty, WezTerm, Konsole and ghostty; an error text in place of OK where it fails.
extern const char askkitty[];
//   The terminal's name and version (XTVERSION): DCS > | name(version) ST, such as
//     "XTerm(379)"; kitty, foot, WezTerm and mlterm answer with their own names.
extern const char askversion[];
//   The text area in pixels (XTWINOPS 14): CSI 4 ; height ; width t. foot, mlterm, WezTerm,
//     kitty; xterm only where its window operations are allowed.
extern const char asktextarea[];
//   A cell in pixels (XTWINOPS 16): CSI 6 ; height ; width t. As above, less often.
extern const char askcell[];
//   Primary device attributes (DA1): CSI ? n ; ... c, 4 among them where sixel is drawn.
extern const char askattributes[];
//   Sixel colour registers (XTSMGRAPHICS 1, read): CSI ? 1 ; 0 ; n S. mlterm, foot; xterm
//     only when built to.
extern const char askregisters[];
//   Sixel's largest image (XTSMGRAPHICS 2, read): CSI ? 2 ; 0 ; width ; height S. The same.
//     Where xterm does not say, its default largest image, 1000 x 1000, is taken.
extern const char askgeometry[];
//   Whether sixel images may share registers (DECRQM 1070): CSI ? 1070 ; m $ y, m 1 or 2 set
//     or not now, 4 never set, 0 not known. xterm.
extern const char askshared[];
extern const char *const termquestions[];   // the first round, in order (null-terminated)
extern const char *const sixelquestions[];  // the second
// After each resize, asked again without waiting (the answers come among the keys, whose
// reader hands them over): the cell and the text area, and of a terminal drawing sixel images
// its largest image too, which some (foot) make the window's size.
extern const char *const resizequestions[];
extern const char *const sixelresizequestions[];
// A round as it is sent, one question after another.
inline std::string termasking(const char *const *round = termquestions) {
  std::string s;
  for (const char *const *q = round; *q; q++) s += *q;
  return s;
}

// The ESC form of an 8-bit introducer or string terminator (null: c is none).
inline const char *termc1(uint8_t c) {
  switch (c) {
    case 0x90: return "\033P";
    case 0x9B: return "\033[";
    case 0x9C: return "\033\\";
    case 0x9D: return "\033]";
    case 0x9F: return "\033_";
    default: return nullptr;
  }
}

// The largest sizes a terminal's answer is taken at: a screen's side in pixels, a cell's, and
// the largest whole multiple of the frame an image is drawn at (5120 x 3840, past any screen's
// 4:3 area). A size past them is no answer.
constexpr int termmaxside = 16384, termmaxcell = 512, termmaxmultiple = 16;

// How large the images are drawn: the largest whole multiple of 320 x 240 that the terminal
// takes at 60 frames a second or more. After each frame the terminal is asked for its device
// attributes, which it answers once it has taken the frame (askattributes); while answers
// come, no more than two frames wait for theirs (the others are left out, never queued), and
// the frames taken are the answers. A terminal that does not answer within a second is judged
// by the frames it read whole before the next was due. Counted over a second: one that took
// fewer than 6 in 7 of the frames there were gets a multiple less (never below once), unless
// the smaller one took no more of them in the last 30 s (its limit is not the picture's size:
// then back to the larger); one that took all but a few, after a wait, one more, kept when it
// keeps up there; the wait doubles (from 2 s up to 64 s) each time a larger one failed.
struct termpace {
  int multiple = 0;                            // the multiple drawn now (0: none yet: the largest that fits)
  int fixed = 0;                               // always this one (QUELT_DISPLAY=terminal:sixel:2), where it fits
  bool answering = false;                      // the terminal answers the question after each frame
  int waiting = 0;                             // frames sent whose answer has not come
  int64_t since = 0;                           // when the oldest of them was sent, or the last answer came
  int64_t from = 0;                            // the second being counted began (0: none yet)
  int offered = 0, taken = 0;                  // in it: frames there were to show, and frames the terminal took
  int64_t upat = 0;                            // no larger multiple tried before then
  int64_t wait = 2000000000;                   // how long after a larger one failed
  bool trying = false;                         // the multiple was just made larger
  double share[termmaxmultiple + 1] = {};      // per multiple, the share of frames taken in its last second
  int64_t sharedat[termmaxmultiple + 1] = {};  // and when that was (0: never)
};
// At a frame to show, with fits the largest multiple that fits the terminal (0: not once):
// the multiple to draw it at.
int termpaced(termpace &p, int fits, int64_t now);
bool termpaceready(termpace &p, int64_t now);            // whether a frame may be sent now
void termpacesent(termpace &p, int64_t now);             // one was sent whole, its question after it
void termpaceanswered(termpace &p, int n, int64_t now);  // n answers to the question came

// What the terminal answered, from the bytes read after the questions.
struct termanswers {
  bool done = false;         // the device attributes came: nothing more will
  bool kitty = false;        // the kitty graphics query was answered
  bool sixel = false;        // sixel among the device attributes
  int cellw = 0, cellh = 0;  // a cell in pixels (0: not said)
  int textw = 0, texth = 0;  // the text area in pixels (0: not said)
  int registers = 0;         // sixel colour registers (0: not said)
  int maxw = 0, maxh = 0;    // the largest sixel image (0: not said)
  bool largest = false;      // the largest sixel image was answered (maxw, maxh 0: past any screen's)
  bool shared = false;       // sixel images can share their colour registers
  bool xterm = false;        // the terminal's version says it is xterm
  int attributes = 0;        // how many device attributes answers came
};

// Takes the answers in s[0..n): how many bytes are whole answers (the rest is not complete
// yet, or not an answer: what is not an answer goes in other, for the keys).
size_t termreplies(const uint8_t *s, size_t n, termanswers &a, std::string &other);

// A key's escape sequence after ESC: bytes used (0 when none or not complete), the DOS scan code in scan.
int termsequence(const uint8_t *s, size_t n, uint8_t &scan);

// The terminal's bytes as DOS keys, a byte at a time: the cursor and function keys' sequences
// as 0 and their scan code, and the terminal's replies (a control sequence with ? > = < or
// intermediates, or ending in t, c, or R after row;col; DCS, APC and OSC strings) dropped,
// whenever they come. A sequence begun waits for its next byte 30 ms after a lone ESC (else
// it is Esc), 5 ms inside a key's (else its bytes are keys as they came), 1 s inside a reply
// (else it is dropped). The control sequences dropped as replies, when they came whole, are
// kept in replies for the display to read (up to 4096 bytes; more wait until it has).
//
// A control sequence too long for any key (past 256 bytes) is a reply, dropped whole when it
// ends; a string is given up after 4096 bytes, the rest of it dropped until its bytes pause
// (5 ms), and what follows is read afresh. The 8-bit
// introducers CSI, DCS, OSC, APC and ST (0x9B, 0x90, 0x9D, 0x9F, 0x9C) count as their ESC
// forms, except where they follow a byte past ASCII (inside a UTF-8 character).
struct termkeys {
  std::string seq;        // an ESC and what came after it, not decided yet (a long one cut)
  size_t length = 0;      // how many bytes it really has
  int64_t last = 0;       // when its last byte came (ns)
  bool reply = false;     // seq is surely the terminal's reply, not ended yet
  uint8_t prev = 0;       // the byte before
  bool skipping = false;  // the rest of a string given up is being dropped
  std::string replies;    // the replies dropped whole, one after another, not read yet
  void feed(uint8_t c, int64_t now, std::deque<uint8_t> &keys);  // what c ends goes on keys
  int64_t deadline() const;  // when seq is decided unless more comes (INT64_MAX: nothing waits)
  void expire(int64_t now, std::deque<uint8_t> &keys);  // decides seq once its deadline is past
  void decide(std::deque<uint8_t> &keys);               // decides seq as it stands
};

// The display's choices. The ways a frame is drawn, in the order terminalways names them.
enum termdrawing { kitty, sixel, blocks };
struct termway {
  bool forced = false;       // QUELT_DISPLAY named a way (terminal:sixel)
  termdrawing how = blocks;  // which
  int multiple = 0;          // the images' multiple of 320 x 240 it fixed (terminal:sixel:2), else 0
};
const char *termdumb();                     // why TERM says the terminal cannot draw (null: it can)
bool termmultiplexed();                     // under tmux or screen, which pass no graphics through by default
bool termtruecolour();                      // COLORTERM or TERM says 24-bit colour codes are taken
termway termwayasked(const char *setting);  // the way QUELT_DISPLAY names, or refused
// How to draw, from the way asked for and the answers of a terminal of cols x rows cells;
// cellw x cellh, a cell in pixels (0: not known), from the answers where they say it.
// The largest image where the terminal did not say it (xterm's) goes into a's.
termdrawing termchoose(termway way, termanswers &a, int cols, int rows, int &cellw, int &cellh);
// A cell's size from a text area of width x height pixels in cols x rows cells, where all of
// them are sizes a screen can have (else cellw and cellh stay as they are).
void cellsize(int width, int height, int cols, int rows, int &cellw, int &cellh);

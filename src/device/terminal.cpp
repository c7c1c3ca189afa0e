// terminal.cpp - the display "terminal": the frame on the controlling terminal as a kitty or
// sixel image where the terminal says it can show one, else in half-block cells, and the
// terminal's bytes as DOS keys.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "machine.h"
#include "termcode.h"

enum drawing { blocks, sixel, kitty };  // the ways a frame is drawn

static int tty = -1;              // the controlling terminal, non-blocking, our own open
static termios saved;             // its settings before we came
static bool entered;              // in the alternate screen, raw
static bool quiet;                // its settings are ours: no echo, not by lines
static drawing how;               // how frames are drawn
static bool truecolor;            // half blocks: 24-bit colour codes, else the 256 of xterm
static int cols = 80, rows = 24;  // its size in cells
static int cellw, cellh;          // a cell's size in pixels (0: not known)
static int maxw, maxh;            // the largest sixel image the terminal shows (0: no limit said)
static bool shared;               // sixel images share their registers: colours sent on change only
static volatile sig_atomic_t resized = 1, redraw = 1;  // the size to be read again; a clear first
static termstate coder;           // the encoder's state from frame to frame
static std::string out;           // the frame being written
static size_t sent;               // how much of it the terminal has taken

// Made in advance, for signals: the alternate screen; sixel registers shared by the images
// (the terminal's own setting saved, and put back at the end); kitty's image freed.
static const char enter[] = "\033[?1049h\033[?25l\033[0m\033[2J";
static const char sixelenter[] = "\033[?1070s\033[?1070l";
static const char leave[] = "\033[?2026l\033[0m\033[?25h\033[?1049l";
static const char sixelleave[] = "\033[?1070r";
static size_t kittyfreelen;       // strlen(kittyfree), for signals

// write(2) until all is taken, from a signal handler too.
static void writeall(const char *s, size_t n) {
  while (n > 0 && tty >= 0) {
    ssize_t k = write(tty, s, n);
    if (k > 0) {
      s += k, n -= size_t(k);
    } else if (k < 0 && errno != EAGAIN && errno != EINTR) {
      return;
    } else if (k < 0 && errno == EAGAIN) {
      pollfd p{tty, POLLOUT, 0};
      poll(&p, 1, 100);
    }
  }
}

static void restore() {  // async-signal-safe
  if (entered) {
    entered = false;
    if (how == kitty) writeall(kittyfree, kittyfreelen);
    writeall(leave, sizeof leave - 1);
    if (how == sixel) writeall(sixelleave, sizeof sixelleave - 1);
  }
  if (quiet) {
    quiet = false;
    tcsetattr(tty, TCSANOW, &saved);  // TCSANOW: typed-ahead input stays for the shell
  }
}

static void reenter() {
  if (entered || tty < 0) return;
  termios raw = saved;
  raw.c_lflag &= ~tcflag_t(ICANON | ECHO | IEXTEN);  // ISIG stays: Ctrl-C is still a signal
  raw.c_iflag &= ~tcflag_t(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
  raw.c_cc[VMIN] = 1, raw.c_cc[VTIME] = 0;
  tcsetattr(tty, TCSANOW, &raw);
  quiet = true;
  writeall(enter, sizeof enter - 1);
  if (how == sixel) writeall(sixelenter, sizeof sixelenter - 1);
  entered = true;
  redraw = 1;
  sent = out.size();  // a frame cut short is not finished on the new screen
}

static void onwinch(int) { resized = 1; }

static void ontstp(int) {  // Ctrl-Z: give the terminal back, stop, and come back on continue
  int e = errno;
  bool was = entered;
  restore();
  stopjob(ontstp);
  if (was) reenter();
  errno = e;
}

static void oncrash(int sig) {
  restore();
  signal(sig, SIG_DFL);
  raise(sig);
}

// A TERM that says the terminal cannot place the cursor or colour a cell: none, dumb, unknown.
static const char *dumbterm() {
  const char *term = getenv("TERM");
  if (!term || !*term) return "TERM is not set";
  if (!strcmp(term, "dumb")) return "TERM=dumb";
  if (!strcmp(term, "unknown")) return "TERM=unknown";
  return nullptr;
}

// Under tmux or screen, which pass no graphics through by default.
static bool multiplexed() {
  const char *term = getenv("TERM"), *tmux = getenv("TMUX"), *sty = getenv("STY");
  return (tmux && *tmux) || (sty && *sty) || !strncmp(term, "screen", 6) || !strncmp(term, "tmux", 4);
}

// A cell's size from the terminal's own count of pixels, when it keeps one.
static void pixelsize(const winsize &ws) {
  if (ws.ws_xpixel > 0 && ws.ws_ypixel > 0 && ws.ws_col > 0 && ws.ws_row > 0)
    cellw = ws.ws_xpixel / ws.ws_col, cellh = ws.ws_ypixel / ws.ws_row;
}

// Asks the terminal what it can show and how large a cell is; waits for the answers 0.2 s, or
// 1 s once they have begun to come (the device attributes, which every terminal answers, come
// last and end the wait). What was typed meanwhile goes to the keys.
static termanswers ask() {
  termanswers a;
  termios still = saved;
  still.c_lflag &= ~tcflag_t(ICANON | ECHO);  // the answers are not shown, late ones neither
  tcsetattr(tty, TCSANOW, &still);
  quiet = true;
  writeall(termquestions, strlen(termquestions));
  std::string got, other;
  int64_t start = nanos(), until = start + 200000000;
  for (int64_t now = start; !a.done && now < until; now = nanos()) {
    pollfd p{tty, POLLIN, 0};
    if (poll(&p, 1, int((until - now) / 1000000) + 1) <= 0) continue;
    uint8_t c;
    if (read(tty, &c, 1) != 1) break;  // one at a time: what follows the last answer stays
    if (c == 27) until = start + 1000000000;
    got += char(c);
    got.erase(0, termreplies(reinterpret_cast<const uint8_t *>(got.data()), got.size(), a, other));
  }
  for (char c : other + got) vm.keys.push_back(uint8_t(c));
  return a;
}

static void topen() {
  const char *setting = getenv("QUELT_DISPLAY");
  const char *choice = setting && !strncmp(setting, "terminal:", 9) ? setting + 9 : "";
  bool forced = *choice;
  if (forced && strcmp(choice, "kitty") && strcmp(choice, "sixel") && strcmp(choice, "blocks"))
    devfail("QUELT_DISPLAY=%s: no such way to draw on a terminal; use terminal (the terminal says "
            "which), terminal:kitty, terminal:sixel or terminal:blocks", setting);
  if (const char *why = dumbterm())
    devfail("QUELT_DISPLAY=%s: %s, so this terminal cannot draw the demo; run it in a terminal "
            "emulator, or with QUELT_DISPLAY=none", setting && *setting ? setting : "terminal", why);
  tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (tty < 0 || tcgetattr(tty, &saved) != 0)
    devfail("QUELT_DISPLAY=terminal: no terminal to draw on (%s); QUELT_DISPLAY=none runs without one",
            strerror(errno));
  const char *ct = getenv("COLORTERM"), *term = getenv("TERM");
  size_t tl = strlen(term);
  truecolor = (ct && (!strcmp(ct, "truecolor") || !strcmp(ct, "24bit"))) ||
              (tl >= 7 && !strcmp(term + tl - 7, "-direct"));
  kittyfreelen = strlen(kittyfree);
  winsize ws{};
  if (ioctl(tty, TIOCGWINSZ, &ws) == 0) pixelsize(ws);
  how = blocks;
  if (forced ? strcmp(choice, "blocks") && !cellw : !multiplexed()) {
    termanswers a = ask();
    if (!cellw && a.cellw > 0 && a.cellh > 0) cellw = a.cellw, cellh = a.cellh;
    if (!cellw && a.textw > 0 && a.texth > 0 && ws.ws_col > 0 && ws.ws_row > 0)
      cellw = a.textw / ws.ws_col, cellh = a.texth / ws.ws_row;
    maxw = a.maxw, maxh = a.maxh, shared = a.shared;
    bool sixels = a.sixel && (a.registers == 0 || a.registers >= 256);  // all the DAC's colours at once
    if (!forced) how = !cellw ? blocks : a.kitty ? kitty : sixels ? sixel : blocks;
  }
  if (forced) {
    how = !strcmp(choice, "kitty") ? kitty : !strcmp(choice, "sixel") ? sixel : blocks;
    if (how != blocks && !cellw) cellw = 10, cellh = 20;  // a guess, better than nothing
  }
  struct sigaction sa{};
  sa.sa_handler = onwinch;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, nullptr);
  sa.sa_handler = ontstp;
  sigaction(SIGTSTP, &sa, nullptr);
  sa.sa_handler = oncrash;
  sa.sa_flags = SA_RESETHAND;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);
}

bool terminalreachable() {
  if (dumbterm()) return false;
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// The terminal has gone (its window closed, the connection dropped) without the hangup
// signal reaching us: end as that signal would.
static void hungup() {
  entered = quiet = false;  // nothing is left to give back
  raise(SIGHUP);
}

// Sends what is left of the frame being written; true when it is all out.
static bool flush() {
  while (sent < out.size()) {
    ssize_t k = write(tty, out.data() + sent, out.size() - sent);
    if (k > 0) {
      sent += size_t(k);
    } else {
      if (k < 0 && (errno == EIO || errno == ENXIO)) hungup();
      return false;  // EAGAIN: the terminal is behind; EINTR: next time
    }
  }
  return true;
}

static void tshow() {
  if (!entered) return;
  if (!flush()) return;  // the terminal has not taken the last frame: this one is left out
  if (resized) {
    resized = 0;
    winsize ws;
    if (ioctl(tty, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
      cols = ws.ws_col, rows = ws.ws_row;
      pixelsize(ws);
    }
    redraw = 1;
  }
  bool clear = redraw;
  redraw = 0;
  if (how == blocks) termencode(coder, out, cols, rows, truecolor, clear);
  // sixel: the last row stays free, so that no image reaches it and scrolls the screen
  if (how == sixel && !shared) coder.valid = false;  // each image has registers of its own
  if (how == sixel) sixelencode(coder, out, pixelgeometry(cols, rows, cellw, cellh, 1, maxw, maxh), clear);
  if (how == kitty) kittyencode(coder, out, pixelgeometry(cols, rows, cellw, cellh, 0), clear);
  sent = 0;
  flush();
}

// The retrace waits: the terminal takes the rest of the frame meanwhile, as fast as it reads.
static void tsleep(int64_t until) {
  for (int64_t now = nanos(); now < until; now = nanos()) {
    int ms = int((until - now + 999999) / 1000000);
    if (entered && sent < out.size()) {
      pollfd p{tty, POLLOUT, 0};
      size_t before = sent;
      if (poll(&p, 1, ms - 1 > 0 ? ms - 1 : 0) > 0 && (flush(), sent != before)) continue;
    }
    timespec ts{time_t(until / 1000000000), long(until % 1000000000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
  }
}

static void tmode(int mode) {
  if (mode == 0x13) {
    reenter();
  } else if (entered) {
    restore();
  }
}

// --- keys ---

// An escape sequence of the cursor block or a function key, from the byte after ESC: how
// many bytes it takes (0: not one, or not complete), and its scan code (0: a key DOS does
// not see, such as F11).
static uint8_t dosscan(key k) {  // the scan code of a cursor or function key (0: none)
  uint8_t b[2];
  return doskey(k, false, b) == 2 ? b[1] : 0;
}

int termsequence(const uint8_t *s, size_t n, uint8_t &scan) {
  if (n < 2 || (s[0] != '[' && s[0] != 'O')) return 0;
  size_t k = 1;
  unsigned num = 0;
  bool hasnum = false;
  key found = key::none;
  static const key f1to5[] = {key::f1, key::f2, key::f3, key::f4, key::f5};
  if (s[0] == '[' && s[1] == '[') {  // the Linux console's F1-F5: ESC [ [ A..E
    if (n < 3) return 0;
    if (s[2] >= 'A' && s[2] <= 'E') found = f1to5[s[2] - 'A'];
    scan = dosscan(found);
    return 3;
  }
  while (k < n && ((s[k] >= '0' && s[k] <= '9') || s[k] == ';')) {
    if (s[k] == ';') break;
    num = num * 10 + unsigned(s[k] - '0'), hasnum = true, k++;
  }
  while (k < n && ((s[k] >= '0' && s[k] <= '9') || s[k] == ';')) k++;  // modifiers: ignored
  if (k >= n) return 0;
  uint8_t fin = s[k];
  if (fin < 0x40 || fin > 0x7E) return 0;
  static const char letters[] = "ABCDHFPQRS";
  static const key lkeys[] = {key::up, key::down, key::right, key::left, key::home,
                              key::end, key::f1, key::f2, key::f3, key::f4};
  if (fin == '~') {
    static const struct { unsigned num; key k; } tilde[] = {
        {1, key::home}, {2, key::insert}, {3, key::del}, {4, key::end}, {5, key::pageup},
        {6, key::pagedown}, {7, key::home}, {8, key::end}, {11, key::f1}, {12, key::f2},
        {13, key::f3}, {14, key::f4}, {15, key::f5}, {17, key::f6}, {18, key::f7},
        {19, key::f8}, {20, key::f9}, {21, key::f10}};
    for (auto t : tilde)
      if (hasnum && t.num == num) found = t.k;
  } else if (const char *p = strchr(letters, fin)) {
    found = lkeys[p - letters];
  }
  scan = dosscan(found);
  return int(k + 1);
}

static bool readable(int ms) {
  pollfd p{tty, POLLIN, 0};
  int n = poll(&p, 1, ms);
  if (n > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLIN)) hungup();
  return n > 0 && (p.revents & POLLIN);
}

// Takes one byte the program is about to read into the keyboard buffer; after ESC, the rest
// of a key's sequence when it follows at once. Bytes after it stay in the terminal.
static void takeone() {
  uint8_t c;
  ssize_t got = read(tty, &c, 1);
  if (got == 0 || (got < 0 && (errno == EIO || errno == ENXIO))) hungup();
  if (got != 1) return;
  if (c != 27) {
    vm.keys.push_back(c);
    return;
  }
  uint8_t seq[16];
  size_t n = 0;
  while (n < sizeof seq && readable(n ? 5 : 30)) {  // a lone Esc has nothing after it for a while
    if (read(tty, seq + n, 1) != 1) break;
    n++;
    if (seq[0] != '[' && seq[0] != 'O') break;
    uint8_t scan;
    if (termsequence(seq, n, scan)) {
      if (scan) vm.keys.push_back(0), vm.keys.push_back(scan);  // else F11 and the like: nothing
      return;
    }
  }
  vm.keys.push_back(27);  // not a sequence after all: Esc, then what came with it
  for (size_t k = 0; k < n; k++) vm.keys.push_back(seq[k]);
}

static bool tpoll(bool wait) {
  flush();
  if (!vm.keys.empty()) return true;
  int n = 0;
  if (wait ? readable(-1) : ioctl(tty, FIONREAD, &n) == 0 && n > 0) takeone();
  return !vm.keys.empty();
}


const presenter terminal = {.name = "terminal", .realclock = true, .open = topen, .mode = tmode,
                            .show = tshow, .poll = tpoll, .sleep = tsleep, .close = restore,
                            .restore = restore, .hidesstderr = true};

// terminal.cpp - the display "terminal": the frame in upper-half-block cells on the controlling
// terminal, in 24-bit or 256 colours, and the terminal's bytes as DOS keys.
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

static int tty = -1;              // the controlling terminal, non-blocking, our own open
static termios saved;             // its settings before we came
static bool entered;              // in the alternate screen, raw
static bool truecolor;            // 24-bit colour codes, else the 256 of xterm
static int cols = 80, rows = 24;  // its size
static volatile sig_atomic_t resized = 1, redraw = 1;
static std::string out;           // the frame being written
static size_t sent;               // how much of it the terminal has taken

static const char enter[] = "\033[?1049h\033[?25l\033[0m\033[2J";
static const char leave[] = "\033[?2026l\033[0m\033[?25h\033[?1049l";  // made in advance for signals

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
  if (!entered) return;
  entered = false;
  writeall(leave, sizeof leave - 1);
  tcsetattr(tty, TCSANOW, &saved);  // TCSANOW: typed-ahead input stays for the shell
}

static void reenter() {
  if (entered || tty < 0) return;
  termios raw = saved;
  raw.c_lflag &= ~tcflag_t(ICANON | ECHO | IEXTEN);  // ISIG stays: Ctrl-C is still a signal
  raw.c_iflag &= ~tcflag_t(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
  raw.c_cc[VMIN] = 1, raw.c_cc[VTIME] = 0;
  tcsetattr(tty, TCSANOW, &raw);
  writeall(enter, sizeof enter - 1);
  entered = true;
  redraw = 1;
  sent = out.size();  // a frame cut short is not finished on the new screen
}

static void onwinch(int) { resized = 1; }

static void ontstp(int) {  // Ctrl-Z: give the terminal back, stop, and come back on continue
  int e = errno;
  bool was = entered;
  restore();
  signal(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // blocked while its handler runs
  raise(SIGTSTP);                            // stopped here until continued
  struct sigaction sa{};
  sa.sa_handler = ontstp;
  sigaction(SIGTSTP, &sa, nullptr);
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

static void topen() {
  if (const char *why = dumbterm())
    devfail("QUELT_DISPLAY=terminal: %s, so this terminal cannot draw the demo; run it in a terminal "
            "emulator, or with QUELT_DISPLAY=none", why);
  tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (tty < 0 || tcgetattr(tty, &saved) != 0)
    devfail("QUELT_DISPLAY=terminal: no terminal to draw on (%s); QUELT_DISPLAY=none runs without one",
            strerror(errno));
  const char *ct = getenv("COLORTERM"), *term = getenv("TERM");
  size_t tl = term ? strlen(term) : 0;
  truecolor = (ct && (!strcmp(ct, "truecolor") || !strcmp(ct, "24bit"))) ||
              (tl >= 7 && !strcmp(term + tl - 7, "-direct"));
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

// --- the frame as cells ---

static inline void number(std::string &s, unsigned v) {
  char b[4];
  int n = 0;
  do b[n++] = char('0' + v % 10), v /= 10; while (v);
  while (n) s += b[--n];
}

// The nearest of xterm's 6 x 6 x 6 cube and 24 greys.
static int xterm256(uint32_t c) {
  int r = c >> 16 & 255, g = c >> 8 & 255, b = c & 255;
  auto level = [](int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
  static const int steps[6] = {0, 95, 135, 175, 215, 255};
  int lr = level(r), lg = level(g), lb = level(b);
  int cr = steps[lr], cg = steps[lg], cb = steps[lb];
  int grey = (r + g + b) / 3;
  int gi = grey > 238 ? 23 : grey < 8 ? 0 : (grey - 8) / 10;
  int gv = 8 + gi * 10;
  auto dist = [&](int x, int y, int z) { return (r - x) * (r - x) + (g - y) * (g - y) + (b - z) * (b - z); };
  if (dist(gv, gv, gv) < dist(cr, cg, cb)) return 232 + gi;
  return 16 + 36 * lr + 6 * lg + lb;
}

static void colour(std::string &s, bool fg, uint32_t c, bool rgb) {
  s += fg ? "38;" : "48;";
  if (rgb) {
    s += "2;";
    number(s, c >> 16 & 255), s += ';', number(s, c >> 8 & 255), s += ';', number(s, c & 255);
  } else {
    s += "5;";
    number(s, unsigned(xterm256(c)));
  }
}

void termgeometry(int width, int height, int &x, int &y, int &w, int &h) {
  // Half-block pixels are about square and the picture's 1.2 times as tall as wide. Where
  // 320 x 200 fits, each pixel is kx cells by ky half cells, ky the nearest to 1.2 kx, the
  // largest that fits; else the frame is averaged down to 4:3, no taller than 200 rows.
  w = h = 0;
  for (int kx = width / 320; kx >= 1 && !w; kx--) {
    int ky = (6 * kx + 2) / 5;
    if (200 * ky <= 2 * height) w = 320 * kx, h = 200 * ky;
  }
  if (!w) {
    w = std::min(width, height * 2 * 4 / 3);
    h = std::min(w * 3 / 4, 200);
  }
  x = (width - w) / 2;
  y = (height - (h + 1) / 2) / 2;
}

// The frame brought to w x h (each target pixel the mean of the source pixels it covers, or
// the one it lies in when the frame is grown), as 0x00RRGGBB.
void termaverage(int w, int h, std::vector<uint32_t> &px) {
  static int lw = -1, lh = -1;
  static std::vector<uint16_t> xs, ys;  // per target column / row: first source one, one past
  if (w != lw || h != lh) {
    lw = w, lh = h;
    xs.resize(2 * w), ys.resize(2 * h);
    auto spans = [](std::vector<uint16_t> &v, int n, int src) {
      for (int i = 0; i < n; i++) {
        int a = i * src / n, b = (i + 1) * src / n;
        v[2 * i] = uint16_t(a), v[2 * i + 1] = uint16_t(std::max(b, a + 1));
      }
    };
    spans(xs, w, 320), spans(ys, h, 200);
  }
  uint32_t colours[256];
  palette32(colours);
  static std::vector<uint32_t> sums;  // per source row and target column: r, g, b sums
  sums.assign(size_t(200) * w * 3, 0);
  for (int y = 0; y < 200; y++) {
    const uint8_t *row = screen + y * 320;
    uint32_t *s = sums.data() + size_t(y) * w * 3;
    for (int i = 0; i < w; i++) {
      uint32_t r = 0, g = 0, b = 0;
      for (int x = xs[2 * i]; x < xs[2 * i + 1]; x++) {
        uint32_t c = colours[row[x]];
        r += c >> 16, g += c >> 8 & 255, b += c & 255;
      }
      s[3 * i] = r, s[3 * i + 1] = g, s[3 * i + 2] = b;
    }
  }
  px.resize(size_t(w) * h);
  for (int j = 0; j < h; j++) {
    for (int i = 0; i < w; i++) {
      uint32_t r = 0, g = 0, b = 0;
      for (int y = ys[2 * j]; y < ys[2 * j + 1]; y++) {
        const uint32_t *s = sums.data() + (size_t(y) * w + i) * 3;
        r += s[0], g += s[1], b += s[2];
      }
      uint32_t n = uint32_t(xs[2 * i + 1] - xs[2 * i]) * (ys[2 * j + 1] - ys[2 * j]);
      px[size_t(j) * w + i] = (r + n / 2) / n << 16 | (g + n / 2) / n << 8 | (b + n / 2) / n;
    }
  }
}

// One whole frame for a terminal of width x height cells: a synchronized update, cursor
// moves to each line, colour codes only where they change.
void termencode(std::string &s, int width, int height, bool rgb, bool clear) {
  int x0, y0, w, h;
  termgeometry(width, height, x0, y0, w, h);
  s.clear();
  s += "\033[?2026h";
  if (clear) s += "\033[0m\033[2J";
  if (w <= 0 || h <= 0) {
    s += "\033[?2026l";
    return;
  }
  static std::vector<uint32_t> px;
  termaverage(w, h, px);
  uint32_t fg = ~0u, bg = ~0u;
  for (int cy = 0; cy < (h + 1) / 2; cy++) {
    s += "\033[";
    number(s, unsigned(y0 + cy + 1)), s += ';', number(s, unsigned(x0 + 1)), s += 'H';
    const uint32_t *up = px.data() + size_t(2 * cy) * w;
    const uint32_t *down = 2 * cy + 1 < h ? up + w : nullptr;
    for (int i = 0; i < w; i++) {
      uint32_t f = up[i], b = down ? down[i] : 0;
      if (f != fg || b != bg) {
        s += "\033[";
        if (f != fg) colour(s, true, f, rgb);
        if (f != fg && b != bg) s += ';';
        if (b != bg) colour(s, false, b, rgb);
        s += 'm';
        fg = f, bg = b;
      }
      s += "\xE2\x96\x80";  // U+2580 upper half block
    }
  }
  s += "\033[0m\033[?2026l";
}

// The terminal has gone (its window closed, the connection dropped) without the hangup
// signal reaching us: end as that signal would.
static void hungup() {
  entered = false;  // nothing is left to give back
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
    if (ioctl(tty, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) cols = ws.ws_col, rows = ws.ws_row;
    redraw = 1;
  }
  bool clear = redraw;
  redraw = 0;
  termencode(out, cols, rows, truecolor, clear);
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
                            .restore = restore};

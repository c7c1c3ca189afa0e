// terminal_posix.cpp - the display "terminal" on a POSIX system: the frame on the controlling
// terminal as a kitty or sixel image where the terminal says it can show one, else in
// half-block cells, and the terminal's bytes as DOS keys.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "encode.h"
#include "terminal.h"
#include "tty.h"

static int tty = -1;              // the controlling terminal, non-blocking, our own open
static bool entered;              // in the alternate screen, raw
static bool quiet;                // its settings are ours: no echo, not by lines
static termdrawing how;           // how frames are drawn
static bool truecolor;            // half blocks: 24-bit colour codes, else the 256 of xterm
static int cols = 80, rows = 24;  // its size in cells
static int cellw, cellh;          // a cell's size in pixels (0: not known)
static bool counted;              // the terminal keeps its own count of pixels (the size's ioctl)
static bool asked;                // the terminal was asked at start: it is asked again after a resize
static int maxw, maxh;            // the largest sixel image the terminal shows (0: no limit said)
static bool shared;               // sixel images share their registers: colours sent on change only
static volatile sig_atomic_t resized = 1, redraw = 1;  // the size to be read again; a clear first
static volatile sig_atomic_t winched;                  // resized since the last questions
static blockstate blocked;                             // each encoder's state from frame to frame
static sixelstate sixeled;
static kittystate kittied;
static termpace paced;             // the images' size, by what the terminal takes
static int drawnat;                // the multiple the last image was drawn at
static std::string out;            // the frame being written
static size_t sent;                // how much of it the terminal has taken
static termkeys keyer;             // the bytes read of a key or reply not complete yet
static std::deque<uint8_t> typed;  // keys it has made, on their way to the keyboard

// Made in advance, for signals: the alternate screen; sixel registers shared by the images
// (the terminal's own setting saved, and put back at the end); kitty's image freed.
static const char enter[] = "\033[?1049h\033[?25l\033[0m\033[2J";
static const char sixelenter[] = "\033[?1070s\033[?1070l";
static const char leave[] = "\033[?2026l\033[0m\033[?25h\033[?1049l";
static const char sixelleave[] = "\033[?1070r";
static size_t kittyfreelen;  // strlen(kittyfree), for signals

// write(2) until all is taken, or until giveup (a second from now when not said): a terminal
// that does not read its output is not waited for. From a signal handler too.
static void writeall(const char *s, size_t n, int64_t giveup = 0) {
  if (!giveup) giveup = nanos() + 1000000000;
  while (n > 0 && tty >= 0) {
    ssize_t k = write(tty, s, n);
    if (k > 0) {
      s += k, n -= size_t(k);
      continue;
    }
    if (k < 0 && errno != EAGAIN && errno != EINTR) return;
    int64_t left = giveup - nanos();
    if (left <= 0) return;
    if (k < 0 && errno == EAGAIN) {
      pollfd p{tty, POLLOUT, 0};
      poll(&p, 1, int(left / 1000000) + 1);
    }
  }
}

// The settings as they were, first, so that they are back even when the terminal does not
// take the sequences that give its screen back (or the run is ended meanwhile).
static bool giveback() {  // async-signal-safe; true when the screen was ours
  if (quiet) {
    quiet = false;
    ttyrestore(tty);
  }
  bool was = entered;
  if (entered) {
    entered = false;
    int64_t giveup = nanos() + 1000000000;  // a second for all of it
    if (how == kitty) writeall(kittyfree, kittyfreelen, giveup);
    writeall(leave, sizeof leave - 1, giveup);
    if (how == sixel) writeall(sixelleave, sizeof sixelleave - 1, giveup);
  }
  return was;
}

static void restore() { giveback(); }

static void reenter() {
  if (entered || tty < 0) return;
  ttyraw(tty, true);
  quiet = true;
  writeall(enter, sizeof enter - 1);
  if (how == sixel) writeall(sixelenter, sizeof sixelenter - 1);
  entered = true;
  redraw = 1;
  sent = out.size();  // a frame cut short is not finished on the new screen
}

static void onwinch(int) {
  resized = 1;
  winched = 1;
}

// A cell's size from the terminal's own count of pixels, when it keeps one.
static void pixelsize(const winsize &ws) {
  int w = 0, h = 0;
  cellsize(ws.ws_xpixel, ws.ws_ypixel, ws.ws_col, ws.ws_row, w, h);
  counted = w > 0;
  if (counted) cellw = w, cellh = h;
}

// A new size, or new answers about it: the screen cleared, and the largest image that fits
// tried afresh.
static void replan() {
  redraw = 1;
  paced.multiple = 0, paced.from = 0, paced.trying = false;
  std::fill(std::begin(paced.sharedat), std::end(paced.sharedat), 0);  // what each took was at another size
}

// The answers to the questions asked after a resize (and any late ones of the start's), as the
// keys' reader handed them over: a cell's size where the terminal keeps no count of pixels, the
// largest sixel image; a new plan, cleared first, when they change it.
static void takeanswers() {
  if (keyer.replies.empty()) return;
  termanswers a;
  std::string other;
  termreplies(reinterpret_cast<const uint8_t *>(keyer.replies.data()), keyer.replies.size(), a, other);
  keyer.replies.clear();
  if (how == blocks) return;
  termpaceanswered(paced, a.attributes, nanos());
  int w = cellw, h = cellh, mw = maxw, mh = maxh;
  if (!counted && a.cellw > 0) w = a.cellw, h = a.cellh;
  else if (!counted && a.textw > 0) cellsize(a.textw, a.texth, cols, rows, w, h);
  if (how == sixel && a.largest) mw = a.maxw, mh = a.maxh;
  if (w != cellw || h != cellh || mw != maxw || mh != maxh) replan();
  cellw = w, cellh = h, maxw = mw, maxh = mh;
}

// Asks the terminal what it can show and how large a cell is; waits for the answers 0.2 s, or
// 1 s once they have begun to come (the device attributes, which every terminal answers, come
// last and end the wait). What was typed meanwhile goes to the keys; later answers are
// dropped as they come.
// The keys made so far to the keyboard; true when there were any.
static bool handkeys() {
  bool any = !typed.empty();
  for (uint8_t c : typed) pckey(c);
  typed.clear();
  return any;
}

static void askround(const char *const *round, termanswers &a) {
  std::string questions = termasking(round);
  writeall(questions.data(), questions.size());
  a.done = false;
  std::string got, other;
  uint8_t prev = 0;  // the byte before: an 8-bit introducer after one past ASCII is none
  int64_t start = nanos(), until = start + 200000000, last = start;
  for (int64_t now = start; !a.done && now < until; now = nanos()) {
    pollfd p{tty, POLLIN, 0};
    if (poll(&p, 1, int((until - now) / 1000000) + 1) <= 0) continue;
    uint8_t c;
    if (read(tty, &c, 1) != 1) break;  // one at a time: what follows the last answer stays
    const char *esc = prev < 0x80 ? termc1(c) : nullptr;
    prev = c;
    if (c == 27 || esc) until = start + 1000000000;
    got += esc ? esc : std::string(1, char(c)), last = nanos();
    got.erase(0, termreplies(reinterpret_cast<const uint8_t *>(got.data()), got.size(), a, other));
  }
  // the rest to the keys' reader, which drops replies; an answer cut short is one, its rest to come
  for (char c : other + got) keyer.feed(uint8_t(c), last, typed);
  handkeys();
  if (got.size() > 1) keyer.reply = true;
}

// The sixel questions only where sixel may be drawn: of a terminal that says it draws sixel
// and not kitty images, or when sixel is asked for.
static termanswers ask(bool sixelasked) {
  termanswers a;
  ttyraw(tty, false);  // the answers are not shown, late ones neither
  quiet = true;
  askround(termquestions, a);
  if (!a.kitty && (a.sixel || sixelasked)) askround(sixelquestions, a);
  return a;
}

static void topen() {
  const char *setting = getenv("QUELT_DISPLAY");
  termway way = termwayasked(setting);
  if (const char *why = termdumb())
    devfail("QUELT_DISPLAY=%s: %s, so this terminal cannot draw the demo; run it in a terminal "
            "emulator, or with QUELT_DISPLAY=none",
            setting && *setting ? setting : "terminal", why);
  tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (tty < 0 || !ttykeep(tty))
    devfail("QUELT_DISPLAY=terminal: no terminal to draw on (%s); QUELT_DISPLAY=none runs without one",
            strerror(errno));
  truecolor = termtruecolour();
  kittyfreelen = strlen(kittyfree);
  winsize ws{};
  if (ioctl(tty, TIOCGWINSZ, &ws) == 0) pixelsize(ws);
  termanswers a;
  asked = way.forced ? way.how != blocks && !cellw : !termmultiplexed();
  if (asked) a = ask(way.forced && way.how == sixel);
  how = termchoose(way, a, ws.ws_col, ws.ws_row, cellw, cellh);
  paced.fixed = way.multiple;
  maxw = a.maxw, maxh = a.maxh, shared = a.shared;
  struct sigaction sa {};
  sa.sa_handler = onwinch;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, nullptr);
  ttyguard(giveback, reenter);
}

static std::string unreachable;  // why terminalreachable said no

bool terminalreachable() {
  if (const char *why = termdumb()) {
    unreachable = why;
    return false;
  }
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    unreachable = std::string("no terminal: ") + strerror(errno);
    return false;
  }
  close(fd);
  return true;
}
const char *terminalwhynot() { return unreachable.c_str(); }

// The terminal has gone (its window closed, the connection dropped) without the hangup
// signal reaching us: end as that signal would. Where it is ignored (nohup), the run cannot go
// on without its display all the same: it ends as a display that has gone.
static void hungup() {
  entered = quiet = false;  // nothing is left to give back
  struct sigaction was {};
  if (sigaction(SIGHUP, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) devhangup("the terminal has gone");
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

static void tshow(const frameview &f) {
  if (!entered) return;
  if (resized) {
    resized = 0;
    winsize ws;
    if (ioctl(tty, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
      cols = ws.ws_col, rows = ws.ws_row;
      pixelsize(ws);
    }
    replan();
  }
  takeanswers();
  // sixel: the last row stays free, so that no image reaches it and scrolls the screen
  int reserve = how == sixel ? 1 : 0, mw = how == sixel ? maxw : 0, mh = how == sixel ? maxh : 0;
  int64_t now = nanos();
  int multiple = 0;
  if (how != blocks) multiple = termpaced(paced, pixelgeometry(cols, rows, cellw, cellh, reserve, mw, mh).w / 320, now);
  if (!flush()) return;  // the terminal has not taken the last frame: this one is left out
  if (how != blocks && !termpaceready(paced, now)) return;  // nor has it answered for the two before
  bool again = winched && asked && how != blocks;           // the questions asked again after this frame
  winched = 0;
  if (multiple != drawnat) redraw = 1;  // a smaller image leaves none of the larger behind
  drawnat = multiple;
  bool clear = redraw;
  redraw = 0;
  pixelplace p = pixelgeometry(cols, rows, cellw, cellh, reserve, mw, mh, multiple);
  if (how == blocks) termencode(blocked, f, out, cols, rows, truecolor, clear);
  if (how == sixel && !shared) sixeled.valid = false;  // each image has registers of its own
  if (how == sixel) sixelencode(sixeled, f, out, p, clear);
  if (how == kitty) kittyencode(kittied, f, out, p, clear);
  if (again) out += termasking(how == sixel ? sixelresizequestions : resizequestions);  // after the frame, whole
  if (how != blocks) out += askattributes, termpacesent(paced, now);  // answered once the frame is taken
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
    sleepuntil(until);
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

static bool readable(int ms) {
  pollfd p{tty, POLLIN, 0};
  int n = poll(&p, 1, ms);
  if (n > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLIN)) hungup();
  return n > 0 && (p.revents & POLLIN);
}

// Takes the bytes of one key into the keyboard buffer: after ESC, the rest of its sequence
// when it follows at once; the terminal's replies that come first are dropped. Bytes after
// the key stay in the terminal.
static void takeone() {
  for (;;) {
    uint8_t c;
    ssize_t got = read(tty, &c, 1);
    if (got == 0 || (got < 0 && (errno == EIO || errno == ENXIO))) hungup();
    if (got != 1) return;
    keyer.feed(c, nanos(), typed);
    if (!typed.empty()) return;
    int64_t until = keyer.deadline(), now = nanos();
    if (until == INT64_MAX || keyer.reply) {  // a reply: its rest, or the next, when they are here
      if (!readable(0)) return;               // (else later: the frames go on meanwhile)
    } else if (!readable(until > now ? int((until - now + 999999) / 1000000) : 0)) {
      keyer.decide(typed);  // a lone Esc, or a key's sequence cut short
      return;
    }
  }
}

static bool tpoll(bool wait) {
  keyer.expire(nanos(), typed);
  if (handkeys()) return true;
  int n = 0;
  int64_t until = keyer.deadline(), now = nanos();
  int ms = until == INT64_MAX ? -1 : until > now ? int((until - now + 999999) / 1000000) : 0;
  if (wait ? readable(ms) : ioctl(tty, FIONREAD, &n) == 0 && n > 0) takeone();
  keyer.expire(nanos(), typed);
  return handkeys();
}

const presenter terminal = {
    .name = "terminal",
    .realclock = true,
    .open = topen,
    .mode = tmode,
    .show = tshow,
    .poll = tpoll,
    .sleep = tsleep,
    .close = restore,
    .restore = restore,
    .hidesstderr = true};

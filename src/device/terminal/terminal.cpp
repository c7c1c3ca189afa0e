// terminal.cpp - what the terminal display decides on any system: whether TERM says the
// terminal can draw, the way asked for in QUELT_DISPLAY, and the way chosen from the answers.
#include <cstdlib>
#include <cstring>
#include <string>

#include "encode.h"
#include "terminal.h"

const char *const terminalways[] = {"kitty", "sixel", "blocks", nullptr};

// A TERM that says the terminal cannot place the cursor or colour a cell: none, dumb, unknown.
const char *termdumb() {
  const char *term = getenv("TERM");
  if (!term || !*term) return "TERM is not set";
  if (!strcmp(term, "dumb")) return "TERM=dumb";
  if (!strcmp(term, "unknown")) return "TERM=unknown";
  return nullptr;
}

// Under tmux or screen, which pass no graphics through by default.
bool termmultiplexed() {
  const char *term = getenv("TERM"), *tmux = getenv("TMUX"), *sty = getenv("STY");
  if (!term) term = "";
  return (tmux && *tmux) || (sty && *sty) || !strncmp(term, "screen", 6) || !strncmp(term, "tmux", 4);
}

bool termtruecolour() {
  const char *ct = getenv("COLORTERM"), *term = getenv("TERM");
  if (!term) term = "";
  size_t tl = strlen(term);
  return (ct && (!strcmp(ct, "truecolor") || !strcmp(ct, "24bit"))) || (tl >= 7 && !strcmp(term + tl - 7, "-direct"));
}

void cellsize(int width, int height, int cols, int rows, int &cellw, int &cellh) {
  if (width <= 0 || height <= 0 || width > termmaxside || height > termmaxside || cols <= 0 || rows <= 0) return;
  int w = width / cols, h = height / rows;
  if (w >= 1 && h >= 1 && w <= termmaxcell && h <= termmaxcell) cellw = w, cellh = h;
}

// "terminal:" with no way is none of them. The ways that draw images take a multiple after
// them, from 1 to termmaxmultiple (terminal:sixel:2).
termway termwayasked(const char *setting) {
  if (!setting || strncmp(setting, "terminal:", 9) != 0) return {};
  const char *choice = setting + 9;
  size_t len = strcspn(choice, ":");
  for (int k = 0; terminalways[k]; k++) {
    if (strlen(terminalways[k]) != len || strncmp(choice, terminalways[k], len) != 0) continue;
    if (!choice[len]) return {true, termdrawing(k)};
    const char *n = choice + len + 1;
    if (termdrawing(k) != blocks && *n >= '1' && *n <= '9' && strspn(n, "0123456789") == strlen(n) && strlen(n) <= 2 &&
        atoi(n) <= termmaxmultiple)
      return {true, termdrawing(k), atoi(n)};
    if (termdrawing(k) != blocks)
      devfail("QUELT_DISPLAY=%s: the images' size is a whole multiple of 320 x 240 from 1 to %d, such as "
              "terminal:%s:2 for 640 x 480",
              setting, termmaxmultiple, terminalways[k]);
  }
  std::string ways;
  for (const char *const *w = terminalways; *w; w++) ways += std::string(w[1] ? ", " : " or ") + "terminal:" + *w;
  std::string sized;
  for (int k = 0; terminalways[k]; k++)
    if (termdrawing(k) != blocks)
      sized += std::string(sized.empty() ? "" : " or ") + "terminal:" + terminalways[k] + ":2";
  devfail("QUELT_DISPLAY=%s: no such way to draw on a terminal; use terminal (the terminal says which)%s (%s fixes "
          "the images at twice 320 x 240)",
          setting, ways.c_str(), sized.c_str());
}

termdrawing termchoose(termway way, termanswers &a, int cols, int rows, int &cellw, int &cellh) {
  if (!cellw && a.cellw > 0 && a.cellh > 0) cellw = a.cellw, cellh = a.cellh;
  if (!cellw && a.textw > 0 && a.texth > 0 && cols > 0 && rows > 0)
    cellsize(a.textw, a.texth, cols, rows, cellw, cellh);
  if (a.xterm && !a.maxw) a.maxw = a.maxh = 1000;  // xterm draws no larger image, unless set to
  if (way.forced) {
    if (way.how != blocks && !cellw) cellw = 10, cellh = 20;  // a guess, better than nothing
    return way.how;
  }
  bool sixels = a.sixel && (a.registers == 0 || a.registers >= 256);  // all the DAC's colours at once
  return !cellw ? blocks : a.kitty ? kitty : sixels ? sixel : blocks;
}

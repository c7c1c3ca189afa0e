// web.cpp - the display of the web page: frames to its canvas, its keys in, the retrace waits
// handed back to the browser (Asyncify) so that nothing of the page blocks.
#include <emscripten.h>

#include <vector>

#include "../display.h"
#include "../scale/scale.h"
#include "web.h"

// The page's side, in page.js: Module.quelt.
EM_JS(int, canvaswidth, (), { return Module.quelt.width(); });
EM_JS(int, canvasheight, (), { return Module.quelt.height(); });
EM_JS(void, canvasframe, (const uint32_t *px, int w, int h), { Module.quelt.frame(px, w, h); });
EM_JS(void, canvasmode, (int mode), { Module.quelt.mode(mode); });
EM_JS(int, pagewants, (), { return Module.quelt.alive() ? 1 : 0; });

static std::vector<uint32_t> rgba;  // the canvas's pixels
static scaler canvas;               // the scaler's plan for them
static bool graphics;               // the machine is in the graphics mode
static bool keyed;                  // a key came from the page since the last poll

static void show(const frameview &f) {
  if (!graphics) return;
  int w = canvaswidth(), h = canvasheight();
  if (w <= 0 || h <= 0) return;
  rgba.resize(size_t(w) * h);
  sharpscale(canvas, f, rgba.data(), w, w, h, true);  // straight in the canvas's byte order
  canvasframe(rgba.data(), w, h);
}

// The browser's timers count whole milliseconds: each sleep is rounded up, and taken again
// while the clock is short of the time, so that no wake is early (one that was would see the
// same retrace begin twice).
static void pagesleep(int64_t until) {
  for (int64_t left; (left = until - nanos()) > 0;) {
    emscripten_sleep(unsigned((left + 999999) / 1000000));
    if (!pagewants()) exit(0);  // the page has started another run
  }
  if (!pagewants()) exit(0);
}

static bool poll(bool wait) {
  while (wait && !keyed) pagesleep(nanos() + 10000000);
  bool got = keyed;
  keyed = false;
  return got;
}

static void mode(int m) {
  graphics = m == 0x13;
  canvasmode(m);
}

// A key pressed on the page: the page writes its KeyboardEvent.key into keyname, then calls
// quelt_key. (Plain calls: the page's calls must not look like asynchronous ones while the
// demo sleeps in a retrace wait.)
static char keyname[64];
extern "C" EMSCRIPTEN_KEEPALIVE char *quelt_keyname() { return keyname; }
extern "C" EMSCRIPTEN_KEEPALIVE void quelt_key(int ctrl, int alt) {
  uint8_t out[4];
  keyname[sizeof keyname - 1] = 0;
  int n = webkey(keyname, ctrl, alt, out);
  for (int k = 0; k < n; k++) pckey(out[k]), keyed = true;
}

static const presenter page = {
    .name = "web", .realclock = true, .mode = mode, .show = show, .poll = poll, .sleep = pagesleep};

const displayentry displays[] = {{"web", &page, [] { return true; }}};
const int ndisplays = sizeof displays / sizeof displays[0];

// The demo's main is built as quelt_main here. Its return comes long after the first retrace
// wait gave the page back the call, so the exit status is passed on from here, whatever the
// runtime still has pending.
int quelt_main();
int main() { emscripten_force_exit(quelt_main()); }

// share.cpp - what the window displays of each system do alike (share.h).
#include "share.h"

#include <cstdio>
#include <string>

#include "../record/record.h"
#include "../scale/scale.h"

void firstwindowsize(int dw, int dh, int &w, int &h) {
  w = dw * 3 / 4, h = dh * 3 / 4;
  // A 1920 x 1080 desktop gives 1440 x 810, too wide for 4:3, so the height stays and the width
  // becomes 1080.
  if (w * 3 > h * 4) w = h * 4 / 3;
  else h = w * 3 / 4;
  // Testing the width is enough, as the height follows it at 4:3: 600 x 450, from an 800 x 600
  // desktop, becomes 640 x 480.
  if (w < 640) w = 640, h = 480;
}

void screenshot(const frameview &shown) {
  // Without a frame's pixels, no file is written and nothing is said.
  if (!shown.pixels) return;
  uint8_t colours[256][3];
  palette24(shown, colours);
  std::string name, why;
  if (writenewpng("quelt%04d.png", shown.pixels, colours, name, why))
    fprintf(stderr, "quelt: saved %s\n", name.c_str());
  else if (name.empty()) fprintf(stderr, "quelt: cannot save a screenshot: %s\n", why.c_str());
  else fprintf(stderr, "quelt: cannot save %s: %s\n", name.c_str(), why.c_str());
}

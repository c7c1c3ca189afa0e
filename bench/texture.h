// texture.h - the built-in picture as the demo's texture, and a frame of it, for the benchmarks.
#pragma once
#include <cstring>

#include "device/host/host.h"
#include "quelt.h"

// The 64 rows of the built-in picture into t (16384 bytes), top row first.
inline void builtintexture(int8_t *t) {
  for (int v = 0; v < 64; v++) memcpy(t + v * 256, builtin + 1078 + (63 - v) * 256, 256);
}

// Frame 40 of the built-in picture in screen, its colours in the DAC, once in a process.
inline void builtinframe() {
  static bool done;
  if (done) return;
  done = true;
  devuse(&nullhost, -1);
  static int8_t texture[16384];
  builtintexture(texture);
  for (int n = 0; n < 256; n++)
    for (int k = 0; k < 3; k++) vm.dac[n][k] = uint8_t(builtin[54 + 4 * n + 2 - k] >> 2);
  image = texture;
  maketables();
  framestart();
  for (int n = 0; n < 40; n++) framestep();
  drawframe();
}

// texture.h - the built-in picture's texels as the demo's texture, for the benchmarks.
#pragma once
#include <cstring>

#include "quelt.h"

// The 64 rows of the built-in picture into t (16384 bytes), top row first.
inline void builtintexture(int8_t *t) {
  for (int v = 0; v < 64; v++) memcpy(t + v * 256, builtin + 1078 + (63 - v) * 256, 256);
}

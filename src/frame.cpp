// frame.cpp - the frame state: four counters stepped once a frame, paced by the vertical retrace.
#include "quelt.h"

int16_t a, b, c, xs;
int16_t scale;
int32_t tmp1, tmp3;

void framestart() { a = 63; }

void framestep() {
  c = int16_t(c + 2);  // wraps from 32766 to -32768
  a = (a + 1) & 0xFF;
  b = b + 1;
  xs = (xs + 1) & 0xFF;
  b = b & 0x7F;
  while (!inretrace()) {}
  while (inretrace()) {}
  scale = (seno[a] + 280) >> 2;
  tmp1 = (int32_t(scale) * coseno[2 * b]) >> 5;  // >> takes the floor: (46 * -124) >> 5 = -179
  tmp3 = (int32_t(scale) * seno[2 * b]) >> 5;
}

// tables.cpp - the sine and cosine tables: 256 angles to a turn, amplitude 127.
#include <cmath>

#include "quelt.h"

int8_t seno[256];
int8_t coseno[256];

void maketables() {
  for (i = 0; i < 256; i++) {
    double angle = (i * 3.141592653589793) / 128;
    seno[i] = int8_t(std::sin(angle) * 127);  // truncation toward zero
    coseno[i] = int8_t(std::cos(angle) * 127);
  }
}

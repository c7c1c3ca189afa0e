// palette.cpp - the picture's colour table into the DAC's 256 colour registers.
#include "quelt.h"

// Each component byte is shifted with its sign: 128..255 give 224..255, and the DAC keeps
// the low six bits, which are the byte divided by four either way.
void loadpalette() {
  for (i = 0; i < 1024; i += 4)
    setdac(uint8_t(i / 4), uint8_t(pal[i + 2] >> 2), uint8_t(pal[i + 1] >> 2), uint8_t(pal[i] >> 2));
}

// webpicture.cpp - the web page's Save picture: quelt.bmp read as the demo reads it on every
// system (a picture of 16, 24 or 32 bits reduced to 256 colours), written as the 8-bit BMP of
// the colour table and the texels that result.
#include <cstdlib>
#include <cstring>

#include "quelt.h"

static void put(uint8_t *at, uint32_t v, int n) {
  for (int k = 0; k < n; k++) at[k] = uint8_t(v >> 8 * k);
}

// The BMP of the picture in quelt.bmp, 17462 bytes: a 40-byte header, 256 x 64, 8 bits a
// pixel, the 256 entries of the colour table as the reader leaves them (blue, green, red, 0),
// the rows as they are with the bottom row first. The page calls it on a module of its own;
// a file the reader refuses ends that module with the reader's line and status 2.
extern "C" const uint8_t *quelt_picture() {
  static uint8_t bmp[1078 + 16384];
  readpalette();
  readtexture();
  memset(bmp, 0, 54);
  bmp[0] = 'B', bmp[1] = 'M';
  put(bmp + 2, sizeof bmp, 4);
  put(bmp + 10, 1078, 4);
  put(bmp + 14, 40, 4);
  put(bmp + 18, 256, 4);
  put(bmp + 22, 64, 4);
  put(bmp + 26, 1, 2);      // planes
  put(bmp + 28, 8, 2);      // bits a pixel
  put(bmp + 34, 16384, 4);  // the rows' size (30: uncompressed)
  put(bmp + 38, 2835, 4);   // 72 pixels an inch, across and down
  put(bmp + 42, 2835, 4);
  put(bmp + 46, 256, 4);  // entries in the colour table
  for (int e = 0; e < 256; e++) memcpy(bmp + 54 + 4 * e, pal + 4 * e, 3), bmp[57 + 4 * e] = 0;
  for (int y = 0; y < 64; y++) memcpy(bmp + 1078 + (63 - y) * 256, image + y * 256, 256);
  free(pal);
  free(image);
  pal = nullptr, image = nullptr;
  return bmp;
}

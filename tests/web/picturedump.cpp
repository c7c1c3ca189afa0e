// picturedump.cpp - the colour table and texels that the native reader makes of quelt.bmp in
// the current folder, for the web page's test: 1024 bytes of the table as stored (blue, green,
// red, reserved), then the 16384 texels, the top row first, on standard output.
#include <cstdio>

#include "quelt.h"

int main() {
  readpalette();
  readtexture();
  fwrite(pal, 1, 1024, stdout);
  fwrite(image, 1, 16384, stdout);
  return ferror(stdout) ? 2 : 0;
}

// main.cpp - the demo from start to end: graphics on, picture in, animate until a key, text back.
#include <cstdlib>

#include "quelt.h"

int main() {
  setmode(0x13);
  readpalette();
  loadpalette();
  free(pal);
  readtexture();
  maketables();
  framestart();
  while (!kbhit()) {
    framestep();
    drawframe();
  }
  getch();
  free(image);
  setmode(3);
  puts("quelt - a turning, zooming, rippling picture. Thanks for watching.");
  return 0;
}

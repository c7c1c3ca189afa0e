// drawloop.cpp - the demo's frame loop without the demo around it: framestep and drawframe on
// the built-in picture, N times. bench/overhead.sh sets it against the whole program.
#include <cstdlib>

#include "device/host/host.h"
#include "quelt.h"
#include "texture.h"

int main(int argc, char **argv) {
  devuse(&nullhost, -1);
  devreset();
  image = static_cast<int8_t *>(malloc(16384));  // from the heap, as the demo's own
  builtintexture(image);
  maketables();
  framestart();
  for (long n = argc > 1 ? atol(argv[1]) : 1000; n > 0; n--) {
    framestep();
    drawframe();
  }
  return 0;
}

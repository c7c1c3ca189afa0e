// render.cpp - QRENDER.COM: drawframe on DOS against the plain per-pixel map, in every 8th frame
// state of a cycle and with a texture that changes between frames; with HEAP=FULL it takes all
// memory first, so that drawframe has no room for its torus.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quelt.h"
#include "reference.h"

static uint8_t *want, *before;  // the plain map's frame, and the one before it

// Whether drawframe at state n draws the plain map's frame of the texture as it is now.
static bool same(long n) {
  referencestate(n);
  drawframe();
  memcpy(before, want, 64000);
  referenceframe(want, image);
  return memcmp(want, screen, 64000) == 0;
}

int main() {
  image = static_cast<int8_t *>(malloc(16384));
  want = static_cast<uint8_t *>(malloc(64000));
  before = static_cast<uint8_t *>(malloc(64000));
  if (!image || !want || !before) return 1;
  const char *heap = getenv("HEAP");
  if (heap && !strcmp(heap, "FULL"))
    for (size_t n = 0x10000; n >= 16; n /= 2)
      while (malloc(n)) {}
  for (int v = 0; v < 64; v++) memcpy(image + v * 256, builtin + 1078 + (63 - v) * 256, 256);
  maketables();
  setmode(0x13);
  // A texture changed between two frames of one state shows in the second, wherever the change
  // lies: the last 128 texels, the first, a row's middle; then one value all over. Each change
  // must show in the plain map's frame too, or it would prove nothing.
  const struct {
    int at, count;  // the texels inverted (none: the texture set to one value)
  } changes[] = {{16384 - 128, 128}, {0, 128}, {32 * 256 + 64, 128}, {0, 0}};
  const int kinds = int(sizeof changes / sizeof changes[0]);
  long n = 1;
  while (n <= 256 && same(n)) n += 8;
  int k = 0;
  bool ok = n > 256 && same(1);  // state 1 again: the frame each change is seen against
  for (; ok && k < kinds; k++) {
    for (int t = changes[k].at; t < changes[k].at + changes[k].count; t++) image[t] = int8_t(~image[t]);
    if (!changes[k].count) memset(image, 42, 16384);
    ok = same(1) && memcmp(want, before, 64000) != 0;
  }
  setmode(3);
  if (n <= 256) printf("drawframe differs from the plain map at frame state %ld\n", n);
  else if (!ok) printf("drawframe differs from the plain map after texture change %d, or it shows not\n", k);
  else printf("drawframe is the plain map in 32 frame states and %d textures\n", kinds + 1);
  return n <= 256 || !ok ? 2 : 0;
}

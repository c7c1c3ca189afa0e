// bench.cpp - QBENCH.COM: drawframe against the plain per-pixel map, both drawing into the
// VGA, in frames a second by the BIOS clock (18.2 ticks a second) on the PC or emulator it
// runs on. bench/dos.sh runs it in DOSBox at fixed speeds.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/dos/dos.h"
#include "quelt.h"
#include "reference.h"

// The BIOS tick counter at 0040:006C, below our base.
static volatile uint32_t *ticks = static_cast<volatile uint32_t *>(dosptr(0x46C - dosbase * 16));

// One frame each way: drawframe, or the plain map into the VGA, at frame state n; or the
// demo's own step, paced by the retrace, and drawframe; or that step alone, the retrace's rate.
static void fastframe(long n) { referencestate(n), drawframe(); }
static void plainframe(long n) { referencestate(n), referenceframe(screen, image); }
static void pacedframe(long) { framestep(), drawframe(); }
static void retraceframe(long) { framestep(); }

// Frames a second, times 100, of one way over about five seconds.
template <void (*frame)(long)>
static uint32_t race() {
  uint32_t t = *ticks;
  while (*ticks == t) {}
  uint32_t start = *ticks, frames = 0;
  while (*ticks - start < 91) frame(long(++frames));
  return frames * 182065 / ((*ticks - start) * 100);
}

int main() {
  setmode(0x13);
  image = static_cast<int8_t *>(malloc(16384));
  uint8_t *check = static_cast<uint8_t *>(malloc(64000));
  if (!image || !check) return 1;
  for (int v = 0; v < 64; v++) memcpy(image + v * 256, builtin + 1078 + (63 - v) * 256, 256);
  for (i = 0; i < 1024; i += 4)
    setdac(uint8_t(i / 4), uint8_t(builtin[54 + i + 2] >> 2), uint8_t(builtin[54 + i + 1] >> 2),
           uint8_t(builtin[54 + i] >> 2));
  maketables();
  for (long n = 1; n <= 3; n++) {  // bit-exact first: the race means nothing otherwise
    referencestate(n);
    drawframe();
    referenceframe(check, image);
    if (memcmp(check, screen, 64000) != 0) {
      setmode(3);
      printf("drawframe differs from the plain map at frame %ld\n", n);
      return 2;
    }
  }
  uint32_t quick = race<fastframe>(), slow = race<plainframe>();
  framestart();
  inretrace();  // the device layer's first read of the retrace measures it (four refreshes) and restarts the PIT
  uint32_t shown = race<pacedframe>(), retraces = race<retraceframe>();
  setmode(3);
  printf("drawframe %lu.%02lu frames a second, plain map %lu.%02lu; shown at the retrace %lu.%02lu of %lu.%02lu\n",
         (unsigned long)quick / 100, (unsigned long)quick % 100, (unsigned long)slow / 100, (unsigned long)slow % 100,
         (unsigned long)shown / 100, (unsigned long)shown % 100, (unsigned long)retraces / 100,
         (unsigned long)retraces % 100);
  return 0;
}

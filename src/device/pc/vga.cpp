// vga.cpp - the virtual VGA: frame buffer, DAC ports, input status and its retrace clock, mode sets.
//
// The real card's ports around the colour registers and the retrace:
//   0x3C7 write  DAC read index: the following reads of 0x3C9 give that entry, then the next.
//   0x3C8 write  DAC write index: the following writes of 0x3C9 fill that entry, then the next
//                (it wraps from 255 to 0); a new index starts again at red.
//   0x3C9 r/w    DAC data: red, green, blue in turn, six bits each (the top two are ignored);
//                an entry changes when its blue is written.
//   0x3DA read   input status 1: bit 3 is set during the vertical retrace, bit 0 whenever
//                the beam is not drawing (either retrace); the read also resets the
//                attribute controller's address/data flip-flop.
// The demo writes 0x3C8 and 0x3C9 and reads bit 3 of 0x3DA: those are modelled; other reads
// give 0xFF, other writes are ignored.
#include <cstring>

#include "pc.h"

uint8_t screen[64000];  // mode 0x13 frame buffer
machine vm;             // the one virtual PC

int64_t retraceat(int64_t k) { return vm.t0 + int64_t(__int128(k) * refreshnum / refreshden); }

// The retrace that began last at time t, on the real clock's grid.
static int64_t retraceof(int64_t t) { return int64_t(__int128(t - vm.t0) * refreshden / refreshnum); }

// Port 0x3DA. The virtual clock jumps to the next change of the bit at every read. The real
// clock reports what the beam is doing, except that a read made while waiting for a retrace
// (the bit was last seen clear) sleeps until the next retrace begins and reports it however
// late the wake-up was, so no retrace is lost to the sleep and the grid never drifts.
static uint8_t inputstatus() {
  bool up;
  if (!pcevents.realclock) {
    up = ++vm.vtime & 1;
  } else {
    int64_t now = nanos();
    int64_t k = retraceof(now);
    if (now - retraceat(k) < retracens) {
      up = true;
      vm.seen = k;
    } else if (vm.bit) {
      up = false;
    } else {
      pcevents.sleep(retraceat(k + 1));
      vm.seen = k + 1;
      up = true;
    }
  }
  bool rising = up && !vm.bit;
  vm.bit = up;
  if (rising) {
    vm.edges++;
    pcevents.retrace();
  }
  return up ? 8 : 0;
}

// The default colours of mode 0x13: the 16 text colours, 16 greys, then nine rings of 24 hues
// (three brightnesses by three saturations), then black.
static void loadvga256() {
  static const uint8_t grey[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
  static const uint8_t ring[9][5] = {
      {0, 16, 31, 47, 63},  {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63}, {0, 7, 14, 21, 28},  {14, 17, 21, 24, 28},
      {20, 22, 24, 26, 28}, {0, 4, 8, 12, 16},    {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16}};
  memset(vm.dac, 0, sizeof vm.dac);
  for (int n = 0; n < 16; n++) {
    // rgbRGB-style text colour n: intensity bit adds a third, brown has its green halved
    uint8_t hi = (n & 8) ? 21 : 0;
    vm.dac[n][0] = hi + ((n & 4) ? 42 : 0);
    vm.dac[n][1] = hi + ((n & 2) ? 42 : 0);
    vm.dac[n][2] = hi + ((n & 1) ? 42 : 0);
    vm.dac[16 + n][0] = vm.dac[16 + n][1] = vm.dac[16 + n][2] = grey[n];
  }
  vm.dac[6][1] = 21;
  for (int g = 0; g < 9; g++) {
    const uint8_t *v = ring[g];
    for (int h = 0; h < 24; h++) {
      // hue h walks blue -> magenta -> red -> yellow -> green -> cyan -> blue, 4 steps a side
      int side = h / 4, step = h % 4;
      uint8_t up = v[step], down = v[4 - step], hi = v[4], lo = v[0];
      uint8_t rgb[6][3] = {{up, lo, hi}, {hi, lo, down}, {hi, up, lo}, {down, hi, lo}, {lo, hi, up}, {lo, down, hi}};
      memcpy(vm.dac[32 + g * 24 + h], rgb[side], 3);
    }
  }
}

// The colours of text mode: the 64 colours of the attribute palette, rgbRGB bits.
static void loadtext() {
  memset(vm.dac, 0, sizeof vm.dac);
  for (int n = 0; n < 64; n++) {
    vm.dac[n][0] = ((n & 4) ? 42 : 0) + ((n & 32) ? 21 : 0);
    vm.dac[n][1] = ((n & 2) ? 42 : 0) + ((n & 16) ? 21 : 0);
    vm.dac[n][2] = ((n & 1) ? 42 : 0) + ((n & 8) ? 21 : 0);
  }
}

// BIOS int 0x10 function 0: a mode set clears display memory and loads the mode's colours.
void vgamode(uint8_t mode) {
  uint16_t from = vm.mode;
  pcevents.modesetting(from, mode);
  vm.mode = mode;
  vm.dacindex = vm.dacpart = 0;
  memset(screen, 0, sizeof screen);
  if (mode == 0x13) loadvga256();
  else loadtext();
  pcevents.modeset(from, mode);
}

void outp(uint16_t port, uint8_t value) {
  pcevents.touched();
  if (vm.trace) vm.trace->emplace_back(port, value);
  if (port == 0x3C8) {
    vm.dacindex = value;
    vm.dacpart = 0;
  } else if (port == 0x3C9) {
    vm.daclatch[vm.dacpart++] = value & 63;
    if (vm.dacpart == 3) {
      memcpy(vm.dac[vm.dacindex++], vm.daclatch, 3);
      vm.dacpart = 0;
    }
  }
}

uint8_t inp(uint16_t port) {
  pcevents.touched();
  if (port == 0x3DA) return inputstatus();
  return 0xFF;
}

frameview pcframe() { return {screen, vm.dac, 320, 200, 320}; }

// calls.cpp - the display and keyboard calls of the demo, over int86, inp and outp: the same
// on the virtual PC and on DOS.
#include "../device.h"

REGS r;  // the demo's register block

void setmode(uint16_t mode) {
  r.x.ax = mode;
  int86(0x10, &r, &r);
}

void setdac(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
  outp(0x3C8, index);
  outp(0x3C9, red);
  outp(0x3C9, green);
  outp(0x3C9, blue);
}

bool inretrace() { return inp(0x3DA) & 8; }

int16_t kbhit() {
  r.h.ah = 0x0B;
  int86(0x21, &r, &r);
  return int8_t(r.h.al);
}

int16_t getch() {
  r.h.ah = 0x07;
  int86(0x21, &r, &r);
  return r.h.al;
}

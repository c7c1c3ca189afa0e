// dos.cpp - software interrupts (BIOS video, DOS keyboard) and the calls the demo makes on them.
#include "machine.h"

REGS r;  // the demo's register block

static bool typed;  // the space of QUELT_FRAMES has gone into the keyboard buffer

// A character is in the buffer, or the host has one ready in its own stream.
static bool keyready(bool wait) {
  if (!vm.keys.empty()) return true;
  if (framesleft >= 0 && !typed && vm.edges >= uint64_t(framesleft)) {
    typed = true;
    vm.keys.push_back(' ');
    return true;
  }
  return host->poll && host->poll(wait);
}

static uint8_t takekey() {
  for (;;) {
    devstart();  // a signal that came while waiting is acted on
    if (keyready(true)) {
      if (!vm.keys.empty()) {
        uint8_t k = vm.keys.front();
        vm.keys.pop_front();
        return k;
      }
      int k = host->read ? host->read() : -1;
      if (k >= 0) return uint8_t(k);
    }
  }
}

int16_t int86(int16_t intno, REGS *in, REGS *out) {
  devstart();
  REGS regs = *in;
  if (intno == 0x10 && regs.h.ah == 0x00) {
    vgamode(regs.h.al);
  } else if (intno == 0x21 && regs.h.ah == 0x0B) {
    regs.h.al = keyready(false) ? 0xFF : 0x00;
  } else if (intno == 0x21 && regs.h.ah == 0x07) {
    regs.h.al = takekey();
    vm.keysread++;
  }
  *out = regs;
  return int16_t(regs.x.ax);
}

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

void dosreset() { typed = false; }

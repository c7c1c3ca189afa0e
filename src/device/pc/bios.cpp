// bios.cpp - the virtual PC's software interrupts: the BIOS video mode set, the DOS keyboard.
#include <cstring>

#include "pc.h"

// A character is in the buffer, or the host has one ready (its own stream, or brought in).
static bool keyready(bool wait) { return !vm.keys.empty() || pcevents.keyready(wait); }

static uint8_t takekey() {
  for (;;) {
    pcevents.touched();  // what came while waiting is acted on
    if (keyready(true)) {
      if (!vm.keys.empty()) {
        uint8_t k = vm.keys.front();
        vm.keys.pop_front();
        return k;
      }
      int k = pcevents.readkey();
      if (k >= 0) return uint8_t(k);
    }
  }
}

int16_t int86(int16_t intno, REGS *in, REGS *out) {
  pcevents.touched();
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

void pckey(uint8_t c) { vm.keys.push_back(c); }

void pcreset() {
  auto *trace = vm.trace;
  vm = machine{};
  vm.trace = trace;
  vm.mode = 3;
  vm.t0 = nanos();
  vm.seen = -1;
  memset(screen, 0, sizeof screen);
}

// dos.cpp - the virtual PC's software interrupts: BIOS video mode sets, the DOS keyboard.
#include "machine.h"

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

void dosreset() { typed = false; }

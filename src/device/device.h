// device.h - the PC the demo runs on: VGA ports and frame buffer, BIOS video and DOS keyboard calls.
#pragma once
#include <cstdint>

// The register block of a BIOS or DOS call, as a word view laid over a byte view.
struct WORDREGS {
  uint16_t ax, bx, cx, dx, si, di, cflag, flags;
};
struct BYTEREGS {
  uint8_t al, ah, bl, bh, cl, ch, dl, dh;
};
union REGS {
  WORDREGS x;
  BYTEREGS h;
};

extern REGS r;                 // the register block the demo's BIOS and DOS calls go through
extern uint8_t screen[64000];  // the mode 0x13 frame buffer: pixel (x, y) at y * 320 + x

int16_t int86(int16_t intno, REGS *in, REGS *out);  // software interrupt: 0x10 video, 0x21 DOS
void outp(uint16_t port, uint8_t value);            // write an I/O port
uint8_t inp(uint16_t port);                         // read an I/O port

void setmode(uint16_t mode);                                           // BIOS set video mode (0x13 or 3)
void setdac(uint8_t index, uint8_t red, uint8_t green, uint8_t blue);  // load one colour register
bool inretrace();                                                      // true while a vertical retrace is in progress
int16_t kbhit();                                                       // -1 when a character is waiting, 0 when none
int16_t getch();                                                       // wait for one character, no echo (0..255)

// A refusal: the display given back, "quelt: " and the printf-style message on stderr, one
// line, exit status 2.
[[noreturn, gnu::format(printf, 1, 2)]] void devfail(const char *fmt, ...);

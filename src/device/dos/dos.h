// dos.h - what the DOS build's start-up leaves for the rest: where the program lives in
// memory, and a software interrupt with the 32-bit registers.
#pragma once

// The program's paragraph: start-up moves it there, so that `screen`, a link-time symbol,
// lies on the VGA's memory (its offset from our base is 0xA0000 - DOSBASE * 16). DOS must
// have loaded us at or below it, and given us memory to DOSBASE + 0x1800 (96 KB above it).
#define DOSBASE 0x3000
#define DOSTOPMIN (DOSBASE + 0x1800)

#ifndef __ASSEMBLER__
#include <stdint.h>

constexpr uint32_t dosbase = DOSBASE;

extern "C" {
extern uint16_t dospsp;  // the segment DOS loaded us at: our PSP
extern uint16_t dosenv;  // the segment of our environment block
const char *envblock();  // its first NAME=value string; the strings end with an empty one
extern uint16_t dostop;  // the first segment past the memory DOS gave us

// The registers of a software interrupt, in and out; flags as the call left them.
struct intregs {
  uint32_t eax, ebx, ecx, edx, esi, edi, flags;
};
// Issues interrupt 0x10, 0x16 or 0x21 with r and stores the registers back into r; returns
// the carry flag (DOS: the call failed, its error code in ax).
int intcall(int number, intregs *r);

// While the graphics mode has the console's screen, what goes to standard error there is
// held, and written when text mode is back (false).
void dosholderr(bool hold);
}

// A pointer to an offset from our base that the compiler cannot see as a constant: 16-bit
// code would encode a constant address in 16 bits.
inline void *dosptr(uint32_t offset) {
  asm("" : "+r"(offset));
  return reinterpret_cast<void *>(uintptr_t(offset));
}
#endif

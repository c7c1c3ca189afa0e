// terminal.h - the display "terminal": the frame on the controlling terminal as kitty or
// sixel images, or in half-block cells; its bytes as keys.
#pragma once
#include "../display.h"

extern const presenter terminal;
extern const char *const terminalways[];  // what terminal: may name: kitty, sixel, blocks
bool terminalreachable();                 // a controlling terminal that TERM says can draw
const char *terminalwhynot();             // why not, once it said no

// window.h - the displays "window" and "fullscreen", through SDL2 loaded at run time.
#pragma once
#include "../display.h"

extern const presenter window;      // in a window
extern const presenter fullscreen;  // full screen
bool windowreachable();             // a graphical display is there for SDL (and SDL is up on it)
const char *windowwhynot();         // why not, once it said no

// A window key by its SDL name, as the DOS read returns it: the bytes in out and their count,
// 0 for none, -1 for text input still to come.
int windowkey(const char *keyname, bool ctrl, bool alt, uint8_t out[2]);

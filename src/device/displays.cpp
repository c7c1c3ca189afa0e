// displays.cpp - the displays of a native build, by their QUELT_DISPLAY names.
#include "machine.h"

// In the order the default is looked for: a graphical display when one is there, else the
// terminal; "window" and "none" only when named.
const displayentry displays[] = {
    {"fullscreen", &fullscreen, windowreachable},
    {"window", &window, nullptr},
    {"terminal", &terminal, terminalreachable, true},  // terminal:kitty, :sixel, :blocks
    {"none", &headless, nullptr},
};
const int ndisplays = sizeof displays / sizeof displays[0];

// displays_posix.cpp - the displays of a build for a POSIX system, by their QUELT_DISPLAY names.
#include "../display.h"
#include "../headless/headless.h"
#include "../terminal/terminal.h"
#include "../window/window.h"

// In the order the default is looked for: a graphical display when one is there, else the
// terminal; "window" and "none" only when named.
const displayentry displays[] = {
    {"fullscreen", &fullscreen, windowreachable, nullptr, windowwhynot},
    {"window", &window, nullptr},
    {"terminal", &terminal, terminalreachable, terminalways, terminalwhynot},
    {"none", &headless, nullptr},
};
const int ndisplays = sizeof displays / sizeof displays[0];

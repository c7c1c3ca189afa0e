// displays_win32.cpp - the displays of a build for Windows, by their QUELT_DISPLAY names.
#include "../display.h"
#include "../headless/headless.h"
#include "../window/window.h"

// In the order the default is looked for: full screen when a window can be made; "window"
// and "none" only when named.
const displayentry displays[] = {
    {"fullscreen", &fullscreen, windowreachable, nullptr, windowwhynot},
    {"window", &window, nullptr},
    {"none", &headless, nullptr},
};
const int ndisplays = sizeof displays / sizeof displays[0];

// displays_win32.cpp - the displays of a build for Windows, by their QUELT_DISPLAY names.
#include "../display.h"
#include "../headless/headless.h"

// In the order the default is looked for: "none" only when named.
const displayentry displays[] = {
    {"none", &headless, nullptr},
};
const int ndisplays = sizeof displays / sizeof displays[0];

// displays.cpp - the displays of a native build, by their QUELT_DISPLAY names.
#include <cstring>

#include "machine.h"

presenter *display(const char *name) {
  if (!name) {  // unset: a graphical display when one is there, else the terminal
    if (windowreachable()) return &fullscreen;
    if (terminalreachable()) return &terminal;
    return nullptr;
  }
  if (!strcmp(name, "none")) return &headless;
  if (!strcmp(name, "window")) return &window;
  if (!strcmp(name, "fullscreen")) return &fullscreen;
  if (!strcmp(name, "terminal") || !strncmp(name, "terminal:", 9)) return &terminal;  // terminal:kitty ...
  return nullptr;
}

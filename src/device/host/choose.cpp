// choose.cpp - the display from QUELT_DISPLAY, or the first one reachable, by the build's table.
#include <cstring>
#include <string>

#include "run.h"

const presenter *display(const char *name) {
  size_t len = name ? strcspn(name, ":") : 0;
  for (int n = 0; n < ndisplays; n++) {
    const displayentry &e = displays[n];
    if (name ? strlen(e.name) == len && !strncmp(name, e.name, len) && (!name[len] || e.ways)
             : e.reachable && e.reachable())
      return e.shows;
  }
  return nullptr;
}

std::string displaynames() {
  std::string all;
  for (int n = 0; n < ndisplays; n++) {
    std::string names = displays[n].name;
    for (const char *const *w = displays[n].ways; w && *w; w++)
      names += std::string(", ") + displays[n].name + ":" + *w;
    all += (n == 0 ? "" : n + 1 < ndisplays ? ", " : " or ") + names;
  }
  return all;
}

// A display refused is said with the fallback shown in its place, so that what is given
// back is one there is.
const presenter *choosedisplay(const char *name) {
  const presenter *p = name && *name ? display(name) : display(nullptr);
  if (p) return p;
  host = &nullhost;
  if (name && *name) devfail("QUELT_DISPLAY=%s is not a display; use %s", name, displaynames().c_str());
  std::string why;  // what each display that could have been the default said
  for (int n = 0; n < ndisplays; n++)
    if (displays[n].whynot && *displays[n].whynot()) why += std::string(why.empty() ? "" : "; ") + displays[n].whynot();
  devfail("no display to show the demo on%s%s%s; set QUELT_DISPLAY=none to run it headless "
          "(QUELT_FRAMES and QUELT_RECORD say how long, and where to record it)",
          why.empty() ? "" : " (", why.c_str(), why.empty() ? "" : ")");
}

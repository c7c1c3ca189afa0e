// windowx.cpp - what the window displays need of Xlib itself, reached through the copy SDL
// loaded: a handler for a broken connection, whether a window manager runs, and the events of
// a window made by another program.
#include <dlfcn.h>

#include "window.h"

// Xlib's functions used here, once xwatch has found them.
static struct {
  Window (*root)(Display *);
  Atom (*atom)(Display *, const char *, Bool);
  int (*property)(Display *, Window, Atom, long, long, Bool, Atom, Atom *, int *, unsigned long *,
                  unsigned long *, unsigned char **);
  int (*free)(void *);
  int (*attributes)(Display *, Window, XWindowAttributes *);
  int (*select)(Display *, Window, long);
} xlib;
static void (*ongone)();  // what to do when the connection breaks

static int broke(Display *) {
  ongone();
  return 0;  // not reached: ongone does not return
}

void xwatch(void (*gone)()) {
  void *x = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (!x) return;
  ongone = gone;
  using handler = int (*)(Display *);
  if (auto set = reinterpret_cast<handler (*)(handler)>(dlsym(x, "XSetIOErrorHandler"))) set(broke);
  xlib.root = reinterpret_cast<decltype(xlib.root)>(dlsym(x, "XDefaultRootWindow"));
  xlib.atom = reinterpret_cast<decltype(xlib.atom)>(dlsym(x, "XInternAtom"));
  xlib.property = reinterpret_cast<decltype(xlib.property)>(dlsym(x, "XGetWindowProperty"));
  xlib.free = reinterpret_cast<decltype(xlib.free)>(dlsym(x, "XFree"));
  xlib.attributes = reinterpret_cast<decltype(xlib.attributes)>(dlsym(x, "XGetWindowAttributes"));
  xlib.select = reinterpret_cast<decltype(xlib.select)>(dlsym(x, "XSelectInput"));
  dlclose(x);  // SDL keeps it loaded
}

// The window's X connection, or null on another video driver.
static Display *xof(SDL_Window *win) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!sdl.GetWindowWMInfo(win, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
  return info.info.x11.display;
}

// On X: a manager that says so on the root window; elsewhere the compositor does it.
bool xmanaged(SDL_Window *win) {
  Display *d = xof(win);
  if (!d || !xlib.root || !xlib.atom || !xlib.property || !xlib.free) return true;
  Atom type;
  int format;
  unsigned long n = 0, after;
  unsigned char *data = nullptr;
  Atom check = xlib.atom(d, "_NET_SUPPORTING_WM_CHECK", False);
  xlib.property(d, xlib.root(d), check, 0, 1, False, AnyPropertyType, &type, &format, &n, &after, &data);
  if (data) xlib.free(data);
  return n > 0;
}

// SDL takes such a window as it is: the events that tell it a new size are asked for here, on
// top of what it asked for.
void xfollow(SDL_Window *win, unsigned long id) {
  Display *d = xof(win);
  XWindowAttributes a;
  if (d && xlib.attributes && xlib.select && xlib.attributes(d, id, &a))
    xlib.select(d, id, a.your_event_mask | StructureNotifyMask | ExposureMask);
}

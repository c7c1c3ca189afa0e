// x11_posix.cpp - what the window displays need of Xlib itself, reached through the copy SDL
// loaded: handlers for a broken connection and for refused requests, whether a window manager
// runs, and the events of a window made by another program.
#include <dlfcn.h>

#include <cstdio>

#include "parts.h"

// Xlib's functions used here, once xwatch has found them.
static struct {
  Window (*root)(Display *);
  Atom (*atom)(Display *, const char *, Bool);
  int (*property)(Display *, Window, Atom, long, long, Bool, Atom, Atom *, int *, unsigned long *, unsigned long *,
                  unsigned char **);
  int (*free)(void *);
  int (*attributes)(Display *, Window, XWindowAttributes *);
  int (*select)(Display *, Window, long);
  int (*errortext)(Display *, int, char *, int);
  int (*sync)(Display *, Bool);
  int (*dbtext)(Display *, const char *, const char *, const char *, char *, int);
} xlib;
static Display *seen;     // the connection SDL draws on, once a window was asked about
static void (*ongone)();  // what to do when the connection breaks
static Window watched;    // our window: a request on it refused as no window means it has gone
static bool lost;         // and one was

static int broke(Display *) {
  ongone();
  return 0;  // not reached: ongone does not return
}

// A request the server refused. Called from inside Xlib, where no request may be made: what it
// means is acted on by the display after the call. Our window gone is noted; anything else is
// said once for each kind of error and request, and the run goes on (Xlib's own handler exits).
static int refused(Display *d, XErrorEvent *e) {
  if (watched && e->resourceid == watched && (e->error_code == BadWindow || e->error_code == BadDrawable)) {
    lost = true;
    return 0;
  }
  static unsigned said[16];  // error << 16 | request << 8 | minor of those said
  static int nsaid;
  unsigned kind = unsigned(e->error_code) << 16 | unsigned(e->request_code) << 8 | e->minor_code;
  for (int k = 0; k < nsaid; k++)
    if (said[k] == kind) return 0;
  if (nsaid == 16) return 0;
  said[nsaid++] = kind;
  char text[128] = "", request[64] = "", number[16];
  if (xlib.errortext) xlib.errortext(d, e->error_code, text, sizeof text);
  snprintf(number, sizeof number, "%d", e->request_code);
  if (e->request_code < 128 && xlib.dbtext) xlib.dbtext(d, "XRequest", number, "", request, sizeof request);
  if (!request[0]) snprintf(request, sizeof request, "request %d.%d", e->request_code, e->minor_code);
  fprintf(stderr, "quelt: the X server refused %s on 0x%lx (%s); going on\n", request, e->resourceid,
          text[0] ? text : "an unknown error");
  return 0;
}

void xwatchwindow(unsigned long id) { watched = id, lost = false; }
bool xlost() { return lost; }

void xwatch(void (*gone)()) {
  void *x = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (!x) return;
  ongone = gone;
  using handler = int (*)(Display *);
  if (auto set = reinterpret_cast<handler (*)(handler)>(dlsym(x, "XSetIOErrorHandler"))) set(broke);
  using errors = int (*)(Display *, XErrorEvent *);
  if (auto set = reinterpret_cast<errors (*)(errors)>(dlsym(x, "XSetErrorHandler"))) set(refused);
  xlib.errortext = reinterpret_cast<decltype(xlib.errortext)>(dlsym(x, "XGetErrorText"));
  xlib.sync = reinterpret_cast<decltype(xlib.sync)>(dlsym(x, "XSync"));
  xlib.dbtext = reinterpret_cast<decltype(xlib.dbtext)>(dlsym(x, "XGetErrorDatabaseText"));
  xlib.root = reinterpret_cast<decltype(xlib.root)>(dlsym(x, "XDefaultRootWindow"));
  xlib.atom = reinterpret_cast<decltype(xlib.atom)>(dlsym(x, "XInternAtom"));
  xlib.property = reinterpret_cast<decltype(xlib.property)>(dlsym(x, "XGetWindowProperty"));
  xlib.free = reinterpret_cast<decltype(xlib.free)>(dlsym(x, "XFree"));
  xlib.attributes = reinterpret_cast<decltype(xlib.attributes)>(dlsym(x, "XGetWindowAttributes"));
  xlib.select = reinterpret_cast<decltype(xlib.select)>(dlsym(x, "XSelectInput"));
  dlclose(x);  // SDL keeps it loaded
}

// The window's X connection and id, or null and 0 on another video driver.
static Display *xof(SDL_Window *win, unsigned long *id = nullptr) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!sdl.GetWindowWMInfo(win, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
  if (id) *id = info.info.x11.window;
  return seen = info.info.x11.display;
}

unsigned long xwindow(SDL_Window *win) {
  unsigned long id = 0;
  xof(win, &id);
  return id;
}

void xsettle() {
  if (seen && xlib.sync) xlib.sync(seen, False);
  seen = nullptr;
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

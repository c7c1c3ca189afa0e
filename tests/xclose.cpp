// xclose.cpp - asks the X window named by its title to close, as a window manager's close
// button does (WM_DELETE_WINDOW). Usage: xclose TITLE; exit status 1 when there is no such window.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

static Window find(Display *d, Window w, const char *title) {
  char *name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    bool same = !strcmp(name, title);
    XFree(name);
    if (same) return w;
  }
  Window root, parent, *kids = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &kids, &n)) {
    for (unsigned k = 0; k < n && !found; k++) found = find(d, kids[k], title);
    if (kids) XFree(kids);
  }
  return found;
}

int main(int argc, char **argv) {
  Display *d = XOpenDisplay(nullptr);
  if (!d || argc != 2) return 2;
  Window w = find(d, DefaultRootWindow(d), argv[1]);
  if (!w) return 1;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XCloseDisplay(d);
  return 0;
}

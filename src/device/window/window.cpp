// window.cpp - the displays "window" and "fullscreen": SDL2, loaded when a window is asked
// for. The frame goes through the GPU when there is one (texture, whole-multiple nearest
// pre-scale, linear scale to 4:3), else through our own sharp scaler into the window surface;
// no vsync either way, so the animation keeps 70.086 Hz. Keys become what the DOS read returns.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../pc/keys.h"
#include "../scale/scale.h"
#include "parts.h"
#include "share.h"
#include "window.h"

static bool full;            // showing full screen
static bool sdlup;           // SDL's video is initialised
static SDL_Window *win;      // the window, once the first frame is shown
static const char *which;    // "window" or "fullscreen", for messages
static SDL_Surface *conv;    // the frame in our layout when the window's is another, kept while the size stays
static unsigned long saver;  // the window a screensaver daemon gave us to draw in (0: our own)
static bool gone;            // the X connection broke: nothing more may be called on it
static unsigned long xid;    // the window's X id (0: not on X, or no window)
static scaler picture;       // the scaler's plan for the window's pixels (a new window, a new plan)
static bool graphics;        // the machine is in the graphics mode: there is a frame to show
static frameview shown;      // the frame last shown, for an expose or a screenshot

// A display named in the environment (null: unset or empty, which names none).
static const char *named(const char *var) {
  const char *v = getenv(var);
  return v && *v ? v : nullptr;
}

static const char *xname() { return named("DISPLAY") ? named("DISPLAY") : ""; }

// The X connection broke (the server went away): nothing more may be called on it, not even
// to close it, so SDL is left as it is. Called from inside Xlib, which would exit on a return.
[[noreturn]] static void xgone() {
  gone = true;
  std::string what = std::string("the display ") + xname() + " has gone";
  devhangup(what.c_str());
}

// Another program destroyed the window we draw in: the run ends as when the display goes.
static void checklost() {
  if (!xlost()) return;
  char what[160];
  snprintf(what, sizeof what, "the %swindow 0x%lx on %s was destroyed", saver ? "screensaver's " : "", xid, xname());
  devhangup(what);
}

// Full screen or a window. With no window manager to ask, full screen is a borderless window
// of the desktop's size at its corner, and the window goes back to its last size, centred.
static int winw, winh;  // the window's size when not full screen
static void setfull(bool on) {
  full = on;
  if (xmanaged(win)) {
    sdl.SetWindowFullscreen(win, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    return;
  }
  SDL_Rect desk{0, 0, winw, winh};
  if (on) {
    sdl.GetWindowSize(win, &winw, &winh);
    sdl.GetDisplayBounds(sdl.GetWindowDisplayIndex(win), &desk);
  } else {
    sdl.GetDisplayBounds(sdl.GetWindowDisplayIndex(win), &desk);
    desk = {desk.x + (desk.w - winw) / 2, desk.y + (desk.h - winh) / 2, winw, winh};
  }
  sdl.SetWindowBordered(win, on ? SDL_FALSE : SDL_TRUE);
  sdl.SetWindowSize(win, desk.w, desk.h);
  sdl.SetWindowPosition(win, desk.x, desk.y);
}

// What the Wayland client library says, in our words: while SDL connects, the last line is
// kept for the reason it could not; later lines are said as they come.
static char waylandsaid[256];  // its last line while connecting
static bool connecting;        // SDL is connecting to the Wayland display
static void waylandsays(const char *fmt, va_list ap) {
  char line[sizeof waylandsaid];
  vsnprintf(line, sizeof line, fmt, ap);
  line[strcspn(line, "\n")] = 0;
  if (size_t n = strlen(line); n && line[n - 1] == '.') line[n - 1] = 0;
  const char *text = strncmp(line, "error: ", 7) ? line : line + 7;
  if (connecting) snprintf(waylandsaid, sizeof waylandsaid, "%s", text);
  else fprintf(stderr, "quelt: Wayland: %s\n", text);
}

// A graphical display SDL can show on: a real video driver, not its offscreen or dummy one.
static const char *videoup(std::string &why) {
  if (!named("DISPLAY") && !named("WAYLAND_DISPLAY")) {
    why = "neither DISPLAY nor WAYLAND_DISPLAY is set";
    return nullptr;
  }
  if (!sdlload(why)) return nullptr;
  // Only the display servers that are named: no probing that prints, no taking the console.
  // With an X server (XWayland too), the window surface goes straight to it, not through
  // OpenGL, which without a GPU is a software rasterizer costing more than a core.
  bool x11 = named("DISPLAY") && !getenv("SDL_VIDEODRIVER");
  bool wayland = !named("DISPLAY") && !getenv("SDL_VIDEODRIVER");
  if (x11) {
    sdl.SetHint(SDL_HINT_VIDEODRIVER, "x11");
    sdl.SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  } else if (wayland) {
    sdl.SetHint(SDL_HINT_VIDEODRIVER, "wayland");
    waylandlog(waylandsays);
  }
  sdl.SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // Ctrl-C in the terminal stays the terminal's
  sdl.SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  connecting = wayland;
  // SDL2 2.26 crashes starting on a Wayland display that offers no seat (a headless one's)
  const char *asked = getenv("SDL_VIDEODRIVER"), *wl = named("WAYLAND_DISPLAY");
  if ((wayland || (asked && !strcmp(asked, "wayland"))) && waylandseat() == 0) {
    connecting = false;
    why = std::string("the Wayland display ") + (wl ? wl : "wayland-0") + " offers no seat: no keyboard or pointer";
    return nullptr;
  }
  int failed = sdl.InitSubSystem(SDL_INIT_VIDEO);
  connecting = false;
  if (failed) {
    if (x11) why = std::string("the display ") + named("DISPLAY") + " could not be opened";
    else if (wayland)
      why = std::string("the Wayland display ") + named("WAYLAND_DISPLAY") + " could not be opened" +
            (waylandsaid[0] ? std::string(": ") + waylandsaid : "");
    else why = sdl.GetError();
    return nullptr;
  }
  const char *driver = sdl.GetCurrentVideoDriver();
  if (!driver || !strcmp(driver, "offscreen") || !strcmp(driver, "dummy")) {
    why = "SDL found only its offscreen driver";
    sdl.QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  sdlup = true;
  if (!strcmp(driver, "x11")) xwatch(xgone);
  return driver;
}

static std::string unreachable;  // why windowreachable said no

bool windowreachable() { return videoup(unreachable) != nullptr; }
const char *windowwhynot() { return unreachable.c_str(); }

// SDL's video up on the display named, or the run refused.
static void startvideo() {
  if (sdlup) return;
  std::string why;
  if (!sdlload(why))
    devfail("QUELT_DISPLAY=%s: %s; the window needs SDL2 (Debian: libsdl2-2.0-0), QUELT_DISPLAY=terminal "
            "or none work without it",
            which, why.c_str());
  if (!videoup(why))
    devfail("QUELT_DISPLAY=%s: no graphical display (%s); QUELT_DISPLAY=terminal or none "
            "work without one",
            which, why.c_str());
}

// A screensaver daemon runs us in a window of its own, named in XSCREENSAVER_WINDOW (decimal
// or 0x...): drawn in when no display or "window" is asked for. X's ids have 29 bits.
static void saverwindow() {
  const char *id = getenv("XSCREENSAVER_WINDOW");
  if (!id || !*id) return;
  char *end;
  errno = 0;
  saver = strtoul(id, &end, 0);
  if (*end || errno || !saver || saver > 0x1FFFFFFF || id[0] == '-')
    devfail("XSCREENSAVER_WINDOW=%s is not a window's id; a screensaver daemon gives one such as 0x2600007", id);
}

static void openfullscreen() {
  full = true, which = "fullscreen";
  const char *d = getenv("QUELT_DISPLAY");
  if (!d || !*d) saverwindow();  // the default display, not one asked for
  startvideo();
}
static void openwindow() { full = false, which = "window", saverwindow(), startvideo(); }

// The screensaver's window: drawn in at the size it has, followed as the daemon changes it;
// its keys are the daemon's.
static void saverup() {
  if (gpuwanted()) sdl.SetHint(SDL_HINT_VIDEO_FOREIGN_WINDOW_OPENGL, "1");
  xwatchwindow(xid = saver);
  win = sdl.CreateWindowFrom(
      reinterpret_cast<void *>(saver));  // NOLINT(performance-no-int-to-ptr): SDL takes the X id so
  if (win) xfollow(win, saver);
  if (xlost()) devfail("XSCREENSAVER_WINDOW=%s: no such window on %s", getenv("XSCREENSAVER_WINDOW"), xname());
  if (!win) devfail("XSCREENSAVER_WINDOW=0x%lx: cannot draw in that window: %s", saver, sdl.GetError());
  gpuup(win);
}

// The first window: the largest 4:3 size within three quarters of the desktop, at least 640 x 480.
static void makewindow() {
  if (saver) return saverup();
  SDL_DisplayMode desk;
  int w = 960, h = 720;
  if (sdl.GetDesktopDisplayMode(0, &desk) == 0) firstwindowsize(desk.w, desk.h, w, h);
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN;
  picture = scaler{};
  win = sdl.CreateWindow("quelt", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
  if (win && !gpuup(win) && (sdl.GetWindowFlags(win) & SDL_WINDOW_OPENGL)) {
    sdl.DestroyWindow(win);  // remade by SDL for OpenGL that was not a GPU: made anew for the surface
    win = sdl.CreateWindow("quelt", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
  }
  if (!win) devfail("QUELT_DISPLAY=%s: cannot open a window: %s", which, sdl.GetError());
  if (!gpuon()) waylandup(win);  // on Wayland, buffers of our own rather than SDL's window surface
  xwatchwindow(xid = xwindow(win));
  winw = w, winh = h;
  if (full) setfull(true);
  sdl.ShowWindow(win);
  sdl.StartTextInput();
}

// The frame through our scaler into the window surface, at the size it really has: the
// borders too when whole or when the size changed, and only what was drawn sent to the display.
static void surfaceshow(const frameview &f, bool whole) {
  if (waylandon()) {
    int w = 0, h = 0;
    sdl.GL_GetDrawableSize(win, &w, &h);  // the window's size in the buffer's pixels
    waylandshow(f, w, h, whole);
    return;
  }
  SDL_Surface *s = sdl.GetWindowSurface(win);
  if (!s) return;
  if (s->format->BytesPerPixel == 4 && s->format->Rmask == 0xFF0000 && s->format->Gmask == 0xFF00 &&
      s->format->Bmask == 0xFF) {
    sdl.LockSurface(s);
    whole = sharpscale(picture, f, static_cast<uint32_t *>(s->pixels), s->pitch / 4, s->w, s->h, false, whole);
    sdl.UnlockSurface(s);
  } else {  // another layout: draw in ours, let SDL convert
    if (conv && (conv->w != s->w || conv->h != s->h)) sdl.FreeSurface(conv), conv = nullptr;
    if (!conv) conv = sdl.CreateRGBSurfaceWithFormat(0, s->w, s->h, 32, SDL_PIXELFORMAT_RGB888);
    if (!conv) return;
    whole = sharpscale(
        picture, f, static_cast<uint32_t *>(conv->pixels), conv->pitch / 4, conv->w, conv->h, false, whole);
    SDL_Rect from{picture.x, picture.y, picture.w, picture.h}, to = from;
    sdl.UpperBlit(conv, whole ? nullptr : &from, s, whole ? nullptr : &to);
  }
  SDL_Rect r{picture.x, picture.y, picture.w, picture.h};
  if (whole) sdl.UpdateWindowSurface(win);
  else sdl.UpdateWindowSurfaceRects(win, &r, 1);
}

static void present(const frameview &f, bool whole) { gpuon() ? gpushow(f) : surfaceshow(f, whole); }

static void wshow(const frameview &f) {
  if (!graphics) return;
  shown = f;
  if (!win) makewindow();
  present(f, false);
  checklost();
}

static void wmode(int mode) {
  graphics = mode == 0x13;
  if (mode != 0x13 && win) {  // text mode: the window goes, the credit line goes to the terminal
    xwatchwindow(xid = 0);
    gpudrop();
    waylanddrop();
    sdl.DestroyWindow(win);
    win = nullptr;
  }
}

// A key as the DOS read function returns it: one character, or 0 and the BIOS scan code.
// 0: nothing reaches the keyboard buffer; -1: a character that comes as text input.
static int sdlkey(SDL_Keycode k, bool ctrl, bool alt, uint8_t out[2]) {
  static const struct {
    SDL_Keycode sdl;
    key k;
  } keys[] = {
      {SDLK_RETURN, key::enter},
      {SDLK_KP_ENTER, key::enter},
      {SDLK_ESCAPE, key::escape},
      {SDLK_BACKSPACE, key::backspace},
      {SDLK_TAB, key::tab},
      {SDLK_F1, key::f1},
      {SDLK_F2, key::f2},
      {SDLK_F3, key::f3},
      {SDLK_F4, key::f4},
      {SDLK_F5, key::f5},
      {SDLK_F6, key::f6},
      {SDLK_F7, key::f7},
      {SDLK_F8, key::f8},
      {SDLK_F9, key::f9},
      {SDLK_F10, key::f10},
      {SDLK_UP, key::up},
      {SDLK_DOWN, key::down},
      {SDLK_LEFT, key::left},
      {SDLK_RIGHT, key::right},
      {SDLK_HOME, key::home},
      {SDLK_END, key::end},
      {SDLK_PAGEUP, key::pageup},
      {SDLK_PAGEDOWN, key::pagedown},
      {SDLK_INSERT, key::insert},
      {SDLK_DELETE, key::del}};
  for (auto e : keys)
    if (e.sdl == k) return doskey(e.k, alt, out);
  if (ctrl && !alt && k >= SDLK_a && k <= SDLK_z) return out[0] = ctrlletter(uint32_t(k)), 1;
  if (k >= 0x20 && k < 0x7F && !(k & SDLK_SCANCODE_MASK)) return -1;
  return 0;  // Shift, Ctrl, Alt, the lock and system keys, Pause, F11, F12, PrintScreen, ...
}

// The same by SDL's name of the key, for tests.
int windowkey(const char *keyname, bool ctrl, bool alt, uint8_t out[2]) {
  return sdlkey(SDL_GetKeyFromName(keyname), ctrl, alt, out);
}

static bool keyed;  // a key went to the keyboard in this poll

static void typed(const char *text) {  // UTF-8 text input, character by character
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  while (*p) {
    int32_t cp = utf8(p);
    int c = cp >= 0 ? cp437(uint32_t(cp)) : -1;
    if (c >= 0) pckey(uint8_t(c)), keyed = true;
  }
}

static bool wpoll(bool wait) {
  keyed = false;
  SDL_Event e;
  bool got = wait ? sdl.WaitEventTimeout(&e, 50) : sdl.PollEvent(&e);
  while (got) {
    if (!saver && (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE))) {
      pckey(27), keyed = true;  // closing the window is Esc
    } else if (e.type == SDL_WINDOWEVENT && win &&
               (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)) {
      if (graphics && shown.pixels) present(shown, true);
    } else if (saver) {
      // the daemon's keys: none are ours
    } else if (e.type == SDL_KEYDOWN) {
      SDL_Keycode k = e.key.keysym.sym;
      bool alt = e.key.keysym.mod & KMOD_ALT, ctrl = e.key.keysym.mod & KMOD_CTRL;
      if ((k == SDLK_RETURN || k == SDLK_KP_ENTER) && alt && !e.key.repeat) {
        setfull(!full);
      } else if (k == SDLK_PRINTSCREEN && !e.key.repeat) {
        screenshot(shown);
      } else {
        uint8_t out[2];
        int n = sdlkey(k, ctrl, alt, out);
        for (int j = 0; j < n; j++) pckey(out[j]), keyed = true;
      }
    } else if (e.type == SDL_TEXTINPUT) {
      typed(e.text.text);
    }
    got = sdl.PollEvent(&e);
  }
  checklost();
  return keyed;
}

// With the connection or the window gone, nothing is given back: SDL would make requests on
// it, and its quitting puts Xlib's own handler back, which exits on the error they bring.
static void wclose() {
  if (gone || xlost()) return;
  if (conv) sdl.FreeSurface(conv);
  conv = nullptr;
  gpudrop();
  waylanddrop();
  if (win) sdl.DestroyWindow(win);
  win = nullptr;
  xsettle();
  if (sdlup) sdl.Quit();
  sdlup = false;
}

static constexpr presenter hooks = {.realclock = true, .mode = wmode, .show = wshow, .poll = wpoll, .close = wclose};
const presenter window = named(hooks, "window", openwindow);
const presenter fullscreen = named(hooks, "fullscreen", openfullscreen);

// window_win32.cpp - the displays "window" and "fullscreen" on Windows, through Win32 and GDI:
// the frame sharply scaled by our own scaler into a DIB section the size of the window's
// client area and copied to it at each retrace, no vsync, so the animation keeps 70.086 Hz on
// any monitor; messages are handled while the retrace is waited for. Alt+Enter switches full
// screen (a borderless window over the monitor), PrintScreen saves the frame, closing the
// window is Esc; keys become what the DOS read returns. Started as a screen saver (saver.h):
// /s full screen until a key, a button or the mouse moves; /p inside the preview window given,
// until it goes; /c a dialog that says there is nothing to set.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../pc/keys.h"
#include "../scale/scale.h"
#include "saver.h"
#include "share.h"
#include "window.h"

static HWND win;                // the window, made at start and shown at the first frame
static const char *which;       // "window" or "fullscreen", for messages
static bool full;               // showing full screen
static RECT placed;             // where the window was before it went full screen
static bool graphics;           // the machine is in the graphics mode: there is a frame to show
static frameview shown;         // the frame last shown, for a repaint or a screenshot
static scaler picture;          // the scaler's plan for the DIB's pixels
static HDC memdc;               // the DIB's device context
static HBITMAP dib;             // the client area's pixels, 0x00RRGGBB, top row first
static uint32_t *bits;          // and where they are
static int dibw, dibh;          // its size
static HANDLE timer;            // what the retrace waits on, messages handled meanwhile
static bool keyed;              // a key went to the keyboard while messages were handled
static std::string whymissing;  // why no window could be made ("": one can)
static bool saving;             // running as the screen saver (/s): any input ends it
static POINT cursorat;          // where the mouse was when it started
static HWND parent;             // the preview window drawn in (/p), else null
static bool lost;               // that window went, and ours with it

static const DWORD windowed = WS_OVERLAPPEDWINDOW;

static std::string lasterror() {
  DWORD e = GetLastError();
  char text[512] = "";
  if (e)
    FormatMessageA(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, e, 0, text, sizeof text, nullptr);
  text[strcspn(text, "\r\n")] = 0;
  return *text ? text : "the system has no display to make it on";
}

// The DIB made anew when the client area's size changed; false while it has no area.
static bool fitdib() {
  RECT c;
  if (!win || !GetClientRect(win, &c) || c.right <= 0 || c.bottom <= 0) return false;
  if (dib && c.right == dibw && c.bottom == dibh) return true;
  if (dib) DeleteObject(dib);
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), c.right, -c.bottom, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void *p = nullptr;
  dib = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &p, nullptr, 0);
  bits = static_cast<uint32_t *>(p);
  if (!dib) return dibw = dibh = 0, false;
  if (!memdc) memdc = CreateCompatibleDC(nullptr);
  SelectObject(memdc, dib);
  dibw = c.right, dibh = c.bottom;
  return true;
}

// The frame scaled into the DIB and copied to the window: only the picture's rectangle unless
// the borders were drawn too (a new size) or whole is set (the window was uncovered).
static void present(bool whole) {
  if (!graphics || !shown.pixels || !fitdib()) return;
  whole = sharpscale(picture, shown, bits, dibw, dibw, dibh, false, whole);
  GdiFlush();
  HDC dc = GetDC(win);
  if (whole) BitBlt(dc, 0, 0, dibw, dibh, memdc, 0, 0, SRCCOPY);
  else BitBlt(dc, picture.x, picture.y, picture.w, picture.h, memdc, picture.x, picture.y, SRCCOPY);
  ReleaseDC(win, dc);
}

// Full screen: a borderless window over the whole monitor it is on; back: the window as it was.
static void setfull(bool on) {
  full = on;
  DWORD visible = GetWindowLongW(win, GWL_STYLE) & WS_VISIBLE;
  if (on) {
    GetWindowRect(win, &placed);
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromWindow(win, MONITOR_DEFAULTTOPRIMARY), &mi);
    RECT m = mi.rcMonitor;
    SetWindowLongW(win, GWL_STYLE, LONG(WS_POPUP | visible));
    SetWindowPos(win, HWND_TOP, m.left, m.top, m.right - m.left, m.bottom - m.top, SWP_FRAMECHANGED);
  } else {
    SetWindowLongW(win, GWL_STYLE, LONG(windowed | visible));
    SetWindowPos(win, nullptr, placed.left, placed.top, placed.right - placed.left, placed.bottom - placed.top,
                 SWP_FRAMECHANGED | SWP_NOZORDER);
  }
}

static void type(const uint8_t *bytes, int n) {
  for (int k = 0; k < n; k++) pckey(bytes[k]), keyed = true;
}

// The keys that are no characters, as the DOS read returns them; the characters, Enter, Esc,
// Backspace, Tab and Ctrl with a letter among them, come as WM_CHAR.
static bool cursorkey(WPARAM vk, bool alt) {
  static const struct {
    WPARAM vk;
    key k;
  } keys[] = {
      {VK_F1, key::f1},        {VK_F2, key::f2},         {VK_F3, key::f3},         {VK_F4, key::f4},
      {VK_F5, key::f5},        {VK_F6, key::f6},         {VK_F7, key::f7},         {VK_F8, key::f8},
      {VK_F9, key::f9},        {VK_F10, key::f10},       {VK_UP, key::up},         {VK_DOWN, key::down},
      {VK_LEFT, key::left},    {VK_RIGHT, key::right},   {VK_HOME, key::home},     {VK_END, key::end},
      {VK_PRIOR, key::pageup}, {VK_NEXT, key::pagedown}, {VK_INSERT, key::insert}, {VK_DELETE, key::del}};
  for (auto &e : keys)
    if (e.vk == vk) {
      uint8_t out[2];
      type(out, doskey(e.k, alt, out));
      return true;
    }
  return false;
}

// As the screen saver, whether this message is input that ends it: a key, a button, the
// wheel, the mouse moved more than a few pixels from where it was (the system moves it by
// none when the window appears under it), another program made active.
static bool endsaving(UINT m, WPARAM w) {
  switch (m) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_XBUTTONDOWN:
    case WM_MOUSEWHEEL: return true;
    case WM_ACTIVATEAPP: return !w;
    case WM_MOUSEMOVE: {
      POINT p;
      return GetCursorPos(&p) && std::abs(p.x - cursorat.x) + std::abs(p.y - cursorat.y) > 4;
    }
  }
  return false;
}

static LRESULT CALLBACK events(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_DESTROY && h == win && parent) lost = true;  // the preview window took ours with it
  if (saving) {
    if (endsaving(m, w)) {
      uint8_t esc = 27;
      type(&esc, 1);
      return 0;
    }
    if (m == WM_SETCURSOR) return SetCursor(nullptr), TRUE;             // no pointer over the picture
    if (m == WM_SYSCOMMAND && (w & 0xFFF0) == SC_SCREENSAVE) return 0;  // this is the screen saver
    if (m == WM_CHAR || m == WM_SYSCHAR || m == WM_KEYUP || m == WM_SYSKEYUP) return 0;
  }
  if (parent && m != WM_PAINT && m != WM_ERASEBKGND) return DefWindowProcW(h, m, w, l);  // its input is not ours
  switch (m) {
    case WM_CLOSE: {  // closing the window is Esc
      uint8_t esc = 27;
      type(&esc, 1);
      return 0;
    }
    case WM_ERASEBKGND:
      if (graphics && shown.pixels) return 1;  // the picture and its borders are drawn whole
      break;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(h, &ps);
      EndPaint(h, &ps);
      present(true);
      return 0;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
      bool alt = l & (1 << 29), repeat = l & (1 << 30);
      if (w == VK_RETURN && alt) {
        if (!repeat) setfull(!full);
        return 0;
      }
      if (w == VK_F4 && alt) break;  // Alt+F4 closes the window: Esc
      if (cursorkey(w, alt)) return 0;
      break;
    }
    case WM_KEYUP:
    case WM_SYSKEYUP:
      if (w == VK_SNAPSHOT) screenshot(shown);  // Windows tells PrintScreen only as it is let go
      break;
    case WM_CHAR: {
      int c = w < 0x80 ? int(w) : cp437(uint32_t(w));
      if (c > 0 && c != 127) {
        uint8_t b = uint8_t(c);
        type(&b, 1);
      }
      return 0;
    }
    case WM_SYSCHAR: return 0;  // Alt with a key: no key for the demo, and no beep
  }
  return DefWindowProcW(h, m, w, l);
}

// Every message waiting, handled.
static void pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// The window, hidden: the largest 4:3 client area within three quarters of the screen, at
// least 640 x 480, centred on the work area. False with whymissing set where none can be made
// (a system with no display, such as Wine with no X server).
static bool makewindow() {
  if (win) return true;
  SetProcessDPIAware();  // the screen's own pixels, not ones the system stretches
  HINSTANCE self = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = events;
  wc.hInstance = self;
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
  wc.hbrBackground = HBRUSH(GetStockObject(BLACK_BRUSH));
  wc.lpszClassName = L"quelt";
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    whymissing = lasterror();
    return false;
  }
  SetLastError(0);
  if (parent) {  // the preview: a child of the window given, over all of it
    RECT c{};
    GetClientRect(parent, &c);
    win = CreateWindowExW(0, L"quelt", L"quelt", WS_CHILD, 0, 0, c.right, c.bottom, parent, nullptr, self, nullptr);
    if (!win) whymissing = lasterror();
    return win;
  }
  int sw = GetSystemMetrics(SM_CXSCREEN), shh = GetSystemMetrics(SM_CYSCREEN), w, h;
  firstwindowsize(sw, shh, w, h);
  RECT r{0, 0, w, h}, work{0, 0, sw, shh};
  AdjustWindowRectEx(&r, windowed, FALSE, 0);
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  int fw = r.right - r.left, fh = r.bottom - r.top;
  int x = work.left + (work.right - work.left - fw) / 2, y = work.top + (work.bottom - work.top - fh) / 2;
  GetCursorPos(&cursorat);
  win = CreateWindowExW(
      saving ? WS_EX_TOPMOST : 0, L"quelt", L"quelt", windowed, x, y, fw, fh, nullptr, nullptr, self, nullptr);
  if (!win) whymissing = lasterror();
  return win;
}

// Started as a screen saver, the window displays are the default: the window is made in open,
// which says what is wrong with the arguments.
bool windowreachable() { return saverasked().how != saverargs::none || makewindow(); }

const char *windowwhynot() {
  static std::string why;
  why = "no window can be made: " + whymissing;
  return why.c_str();
}

// /c: the screen saver's settings, of which there are none; the run ends there.
[[noreturn]] static void settingsdialog(uint64_t owner) {
  HWND o = owner && IsWindow(HWND(uintptr_t(owner))) ? HWND(uintptr_t(owner)) : nullptr;
  MessageBoxW(o, L"quelt has nothing to set: it shows its picture as it is.", L"quelt",
              MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
  exit(0);
}

// The screen saver's arguments, where there are any.
static void asked() {
  const saverargs &s = saverasked();
  if (s.how == saverargs::settings) settingsdialog(s.window);
  saving = s.how == saverargs::full;
  full = full || saving;
  if (s.how != saverargs::preview) return;
  if (!s.window) devfail("/p needs the preview window's handle in decimal, such as /p 1234");
  parent = HWND(uintptr_t(s.window));
  full = false;
  if (!IsWindow(parent)) devfail("/p %llu: there is no such window", (unsigned long long)s.window);
}

static void open(const char *name, bool fullscreen) {
  which = name;
  full = fullscreen;
  asked();
  if (!makewindow()) devfail("QUELT_DISPLAY=%s: cannot open a window: %s", which, whymissing.c_str());
  timer = CreateWaitableTimerExW(nullptr, nullptr, 0x00000002 /* high resolution */, TIMER_ALL_ACCESS);
  if (!timer) timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
}
static void openwindow() { open("window", false); }
static void openfull() { open("fullscreen", true); }

// The preview window gone (with ours): the run ends as when the display goes.
static void checklost() {
  if (parent && win && !IsWindow(parent)) lost = true;
  if (!lost) return;
  lost = false, win = nullptr;
  char what[96];
  snprintf(what, sizeof what, "the preview window %llu was destroyed", (unsigned long long)uintptr_t(parent));
  devhangup(what);
}

// The preview follows the size of the window it is in.
static void followparent() {
  RECT p, c;
  if (parent && GetClientRect(parent, &p) && GetClientRect(win, &c) && (p.right != c.right || p.bottom != c.bottom))
    SetWindowPos(win, nullptr, 0, 0, p.right, p.bottom, SWP_NOZORDER | SWP_NOACTIVATE);
}

static void wshow(const frameview &f) {
  checklost();
  if (!graphics || !win) return;
  shown = f;
  followparent();
  if (!IsWindowVisible(win)) {
    if (full) setfull(true);
    ShowWindow(win, parent ? SW_SHOWNA : SW_SHOW);
    if (!parent) SetForegroundWindow(win);
  }
  present(false);
}

static void drop() {
  HWND w = win;
  win = nullptr;  // destroyed by us, not gone with the preview window
  if (w) DestroyWindow(w);
  if (dib) DeleteObject(dib);
  if (memdc) DeleteDC(memdc);
  dib = nullptr, memdc = nullptr, bits = nullptr, dibw = dibh = 0;
  picture = scaler{};
}

// Text mode: the window goes, and the credit line goes to the console.
static void wmode(int mode) {
  graphics = mode == 0x13;
  if (!graphics && shown.pixels) drop();
}

static bool wpoll(bool wait) {
  keyed = false;
  pump();
  if (wait && !keyed && MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT) == WAIT_OBJECT_0) pump();
  checklost();
  return keyed;
}

// Until then on the clock, the window's messages handled as they come.
static void wsleep(int64_t until) {
  for (int64_t now; (now = nanos()) < until;) {
    LARGE_INTEGER due;
    due.QuadPart = -((until - now + 99) / 100);
    if (timer && SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
      if (MsgWaitForMultipleObjects(1, &timer, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) pump();
    } else if (MsgWaitForMultipleObjects(0, nullptr, FALSE, DWORD((until - now) / 1000000 + 1), QS_ALLINPUT) ==
               WAIT_OBJECT_0) {
      pump();
    }
    checklost();
  }
}

static void wclose() {
  drop();
  if (timer) CloseHandle(timer);
  timer = nullptr;
}

static constexpr presenter hooks = {
    .realclock = true, .mode = wmode, .show = wshow, .poll = wpoll, .sleep = wsleep, .close = wclose};
const presenter window = named(hooks, "window", openwindow);
const presenter fullscreen = named(hooks, "fullscreen", openfull);

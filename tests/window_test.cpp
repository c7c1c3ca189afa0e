// window_test.cpp - the window display under Xvfb, driven with xdotool as a user would.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "colours.h"
#include "common.h"
#include "run.h"

#include <X11/Xlib.h>  // after GoogleTest, whose names its macros would take
#include <X11/Xutil.h>
#undef Bool
#undef None
#undef Status

static const std::string quelt = QUELT_BIN;
static const std::string credit = "quelt - a turning, zooming, rippling picture. Thanks for watching.\n";
static const std::string
    leaks = "LSAN_OPTIONS=print_suppressions=0:suppressions=" SOURCE_DIR "/tests/xleaks.supp";  // X's own leaks
static std::string xdisplay;  // ":N" of our Xvfb, empty when it could not start
static pid_t xvfb = -1;

class Xvfb : public testing::Environment {
 public:
  void SetUp() override { xdisplay = startx("1280x1024x24", xvfb); }
  void TearDown() override {
    if (xvfb > 0) kill(xvfb, SIGTERM), waitpid(xvfb, nullptr, 0);
  }
};
static auto *env = testing::AddGlobalTestEnvironment(new Xvfb);

// An Xvfb for one test, with its own screen; gone with the object.
struct ownx {
  pid_t pid = -1;
  std::string display;
  explicit ownx(const char *screen) : display(startx(screen, pid)) {}
  ~ownx() { stop(SIGTERM); }
  void stop(int sig) {
    if (pid > 0) kill(pid, sig), waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

// A shell command on our display (or another); its standard output.
static std::string sh(const std::string &cmd, const std::string &on = xdisplay) {
  return shell("DISPLAY=" + on + " " + cmd);
}

// Whether the process has ended; it is left to be reaped.
static bool exited(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
}

static int ignored(Display *, XErrorEvent *) { return 0; }

// The pixels of a 32 x 32 box at the window's centre as the server holds them; empty while
// they cannot be read (the window unmapped, smaller, or gone).
static std::string centre(Display *x, Window w) {
  auto was = XSetErrorHandler(ignored);
  std::string pixels;
  XWindowAttributes a{};
  if (XGetWindowAttributes(x, w, &a) && a.map_state == IsViewable && a.width >= 32 && a.height >= 32)
    if (XImage *im = XGetImage(x, w, a.width / 2 - 16, a.height / 2 - 16, 32, 32, AllPlanes, ZPixmap)) {
      pixels.assign(im->data, size_t(im->bytes_per_line) * im->height);
      XDestroyImage(im);
    }
  XSync(x, 0);
  XSetErrorHandler(was);
  return pixels;
}

// Waits until the window has shown n more frames (its centre changed n times), for at most
// 20 s or until gone() holds; whether it showed them. The demo turns the picture every frame.
static bool showsframes(
    Display *x, Window w, int n, const std::function<bool()> &gone = [] { return false; }) {
  std::string last = centre(x, w);
  int seen = 0;
  waituntil([&] {
    std::string now = centre(x, w);
    if (!now.empty() && !last.empty() && now != last) seen++;
    if (!now.empty()) last = now;
    return seen >= n || gone();
  });
  return seen >= n;
}

// The file a recording in the folder is being written to ("" while there is none).
static std::string partfile(const folder &dir) {
  for (auto &name : dir.names())
    if (name.size() > 5 && !name.compare(name.size() - 5, 5, ".part")) return dir / name;
  return "";
}

// The frames a GIF recording in the folder holds so far.
static int recordedframes(const folder &dir) {
  std::string part = partfile(dir);
  return part.empty() ? 0 : gifimages(slurp(part));
}

// The demo in a window, in a fresh folder, on our display or another.
struct demo {
  folder dir;
  std::string out = dir.path + ".out", err = dir.path + ".err";
  std::string on;
  pid_t pid;
  std::string id;  // its X window
  explicit demo(const char *which = "window", const std::string &display = xdisplay, std::vector<std::string> env = {})
      : on(display) {
    env.insert(env.begin(), {"DISPLAY=" + on, std::string("QUELT_DISPLAY=") + which, leaks});
    pid = start(quelt, dir, env, -1, out, err);
    id = sh("timeout 20 xdotool search --sync --name '^quelt$' | head -1", on);
    while (!id.empty() && id.back() == '\n') id.pop_back();
    sh("xdotool windowfocus --sync " + id, on);
    if (!id.empty()) frames(2);  // under way: the picture drawn and drawn again
  }
  bool running() { return !exited(pid); }
  // Waits until the window has shown n more frames, or the run has ended; whether it showed them.
  bool frames(int n) {
    Display *x = XOpenDisplay(on.c_str());
    bool shown = x && showsframes(x, Window(strtoul(id.c_str(), nullptr, 0)), n, [&] { return !running(); });
    if (x) XCloseDisplay(x);
    return shown;
  }
  result end() { return finish(pid, out, err); }
  // The window's pixels, red, green, blue.
  std::string grab(int &w, int &h) {
    std::string g = sh("xdotool getwindowgeometry --shell " + id, on);
    int x = 0, y = 0;
    sscanf(strstr(g.c_str(), "X="), "X=%d\nY=%d\nWIDTH=%d\nHEIGHT=%d", &x, &y, &w, &h);
    char crop[64];
    snprintf(crop, sizeof crop, "%dx%d+%d+%d", w, h, x, y);
    return sh(std::string("import -window root -crop ") + crop + " -depth 8 rgb:-", on);
  }
};

#define NEEDX() \
  if (xdisplay.empty()) GTEST_SKIP() << "Xvfb could not start here"

// The colours the built-in picture's palette widens to.
static std::set<uint32_t> palette() { return widenedtable(slurp(SOURCE_DIR "/assets/quelt.bmp")); }

static double frompalette(const std::string &rgb, int w, int x0, int x1, int h) {
  auto set = palette();
  long in = 0, all = 0;
  for (int y = 0; y < h; y++)
    for (int x = x0; x < x1; x++) {
      const unsigned char *p = reinterpret_cast<const unsigned char *>(rgb.data()) + 3 * (size_t(y) * w + x);
      in += set.count(uint32_t(p[0]) << 16 | p[1] << 8 | p[2]);
      all++;
    }
  return all ? double(in) / all : 0;
}

// Where the picture is in these pixels: the box around every pixel that is not black.
struct box {
  int x = 0, y = 0, w = 0, h = 0;
};
static box nonblack(const std::string &rgb, int w, int h) {
  box b;
  if (rgb.size() != size_t(w) * h * 3) return b;
  int x0 = w, x1 = -1, y0 = h, y1 = -1;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const char *p = rgb.data() + 3 * (size_t(y) * w + x);
      if (p[0] || p[1] || p[2]) x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
  if (x1 >= 0) b = {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
  return b;
}

TEST(Window, ShowsThePictureAndAKeyEndsIt) {
  NEEDX();
  demo d;
  ASSERT_FALSE(d.id.empty()) << slurp(d.err);
  int w = 0, h = 0;
  std::string rgb = d.grab(w, h);
  EXPECT_EQ(w, 960);  // three quarters of 1280 x 1024, at 4:3
  EXPECT_EQ(h, 720);
  ASSERT_EQ(rgb.size(), size_t(w) * h * 3);
  // 3 x 3.6 times: the pixels that are not on a blended row are palette colours
  EXPECT_GT(frompalette(rgb, w, 0, w, h), 0.6);
  sh("xdotool key a");
  auto r = d.end();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, credit);
}

TEST(Window, KeysThatAreNoKeysForTheDemo) {
  NEEDX();
  demo d;
  ASSERT_FALSE(d.id.empty());
  for (const char *key : {"shift", "ctrl", "alt", "super", "F11", "F12", "Pause", "alt+Return", "alt+Return"}) {
    sh(std::string("xdotool key ") + key);
    EXPECT_TRUE(d.frames(3)) << key << ": no frames after it";  // by then the key has been read
    EXPECT_TRUE(d.running()) << key;
  }
  sh("xdotool key Escape");
  auto r = d.end();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, credit);
}

TEST(Window, ClosingTheWindowEndsItNormally) {
  NEEDX();
  demo d;
  ASSERT_FALSE(d.id.empty());
  EXPECT_EQ(system(("DISPLAY=" + xdisplay + " " XCLOSE_BIN " quelt").c_str()), 0);
  auto r = d.end();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, credit);
}

TEST(Window, PrintScreenSavesTheFrame) {
  NEEDX();
  demo d;
  ASSERT_FALSE(d.id.empty());
  auto saved = [&](const std::string &name) {  // until the run says so, or has ended
    return waituntil([&] {
      return slurp(d.err).find("quelt: saved " + name + "\n") != std::string::npos || !d.running();
    });
  };
  sh("xdotool key Print");
  EXPECT_TRUE(saved("quelt0001.png"));
  EXPECT_TRUE(d.running());
  sh("xdotool key Print");
  EXPECT_TRUE(saved("quelt0002.png"));
  sh("xdotool key Return");
  auto r = d.end();
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("quelt: saved quelt0001.png\nquelt: saved quelt0002.png\n"), std::string::npos) << r.err;
  int xppu = 0, yppu = 0;
  frame f = readpng(d.dir / "quelt0001.png", &xppu, &yppu);
  ASSERT_EQ(f.pixels.size(), 64000u);
  EXPECT_EQ(xppu * 5, yppu * 6);
  EXPECT_FALSE(readpng(d.dir / "quelt0002.png").pixels.empty());
}

TEST(Window, ResizedTheBordersAreBlack) {
  NEEDX();
  demo d;
  ASSERT_FALSE(d.id.empty());
  sh("xdotool windowsize --sync " + d.id + " 1000 600");
  int w = 0, h = 0;
  std::string rgb;
  waituntil([&] {  // until a frame of that size is shown: the picture 800 x 600, centred
    rgb = d.grab(w, h);
    box b = nonblack(rgb, w, h);
    return w == 1000 && h == 600 && b.x == 100 && b.y == 0 && b.w == 800 && b.h == 600;
  });
  sh("xdotool key q");
  d.end();
  ASSERT_EQ(w, 1000);
  ASSERT_EQ(h, 600);
  bool black = true;
  for (int y = 0; y < h; y++)
    for (int x : {0, 50, 99, 900, 950, 999})
      black &= !rgb[3 * (size_t(y) * w + x)] && !rgb[3 * (size_t(y) * w + x) + 1] && !rgb[3 * (size_t(y) * w + x) + 2];
  EXPECT_TRUE(black);
  EXPECT_GT(frompalette(rgb, w, 100, 900, h), 0.6);  // 800 x 600: 2.5 x 3 times
}

// Unset, a graphical display that is there is chosen, full screen: with no window manager, as
// under this Xvfb, a window as large as the screen.
TEST(Window, GraphicalDisplayByDefault) {
  NEEDX();
  demo d("");
  ASSERT_FALSE(d.id.empty()) << slurp(d.err);
  int w = 0, h = 0;
  std::string rgb = d.grab(w, h);
  sh("xdotool key space");
  auto r = d.end();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, credit);
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 1024);
  EXPECT_GT(frompalette(rgb, w, 0, w, h), 0.6);
}

// Mesa's software OpenGL driver, loaded from the start (after the sanitizer's runtime, which
// must come first): otherwise it is unloaded at exit with what it holds for the life of the
// process, and the leak checker, finding no library by that name any more, reports it.
static std::string keepdriver() {
  std::string pre;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find("/libasan.so") != std::string::npos) {
      pre = line.substr(line.find('/')) + " ";
      break;
    }
  return "LD_PRELOAD=" + pre + SWRAST;
}

// Forced through OpenGL (here a software rasterizer), the picture is what the window surface
// shows: the palette's colours, 4:3, centred on black, following the window's size.
TEST(Window, ThroughOpenGL) {
  NEEDX();
  demo d("window", xdisplay, {"SDL_RENDER_DRIVER=opengl", keepdriver()});
  ASSERT_FALSE(d.id.empty()) << slurp(d.err);
  EXPECT_NE(slurp("/proc/" + std::to_string(d.pid) + "/maps").find("libGLX"), std::string::npos);
  struct {
    int w, h, x, y, pw, ph;
  } sizes[] = {
      {960, 720, 0, 0, 960, 720},     // the first window
      {1000, 600, 100, 0, 800, 600},  // wider: black left and right
      {701, 800, 0, 137, 701, 525},   // taller: black above and below
  };
  for (auto &s : sizes) {
    sh("xdotool windowsize --sync " + d.id + " " + std::to_string(s.w) + " " + std::to_string(s.h));
    int w = 0, h = 0;
    std::string rgb;
    box b;
    waituntil([&] {  // until a frame of that size is shown
      rgb = d.grab(w, h);
      b = nonblack(rgb, w, h);
      return w == s.w && h == s.h && b.x == s.x && b.y == s.y && b.w == s.pw && b.h == s.ph;
    });
    EXPECT_EQ(w, s.w);
    EXPECT_EQ(h, s.h);
    EXPECT_EQ(b.x, s.x) << s.w << " x " << s.h;
    EXPECT_EQ(b.y, s.y);
    EXPECT_EQ(b.w, s.pw);
    EXPECT_EQ(b.h, s.ph);
    if (w == s.w && h == s.h) {
      EXPECT_GT(frompalette(rgb, w, s.x, s.x + s.pw, h), 0.5) << s.w << " x " << s.h;
    }
  }
  sh("xdotool key space");
  auto r = d.end();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, credit);
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
}

// Full screen with no window manager fills the screen, and Alt+Enter goes back to the window.
TEST(Window, FullScreenWithoutAWindowManager) {
  NEEDX();
  ownx x("1920x1080x24");
  ASSERT_FALSE(x.display.empty());
  demo d("fullscreen", x.display);
  ASSERT_FALSE(d.id.empty()) << slurp(d.err);
  struct {
    const char *key;
    int x, y, w, h;
  } steps[] = {
      {nullptr, 240, 0, 1440, 1080},        // full screen: 4:3, centred
      {"alt+Return", 420, 135, 1080, 810},  // the window, centred
      {"alt+Return", 240, 0, 1440, 1080},   // and full screen again
  };
  for (auto &s : steps) {
    if (s.key) sh(std::string("xdotool key ") + s.key, x.display);
    box b;
    waituntil([&] {  // until the picture has moved there
      b = nonblack(sh("import -window root -depth 8 rgb:-", x.display), 1920, 1080);
      return b.x == s.x && b.y == s.y && b.w == s.w && b.h == s.h;
    });
    EXPECT_EQ(b.x, s.x) << (s.key ? s.key : "at start");
    EXPECT_EQ(b.y, s.y);
    EXPECT_EQ(b.w, s.w);
    EXPECT_EQ(b.h, s.h);
  }
  sh("xdotool key space", x.display);
  auto r = d.end();
  EXPECT_EQ(r.status, 0) << r.err;
}

// A recording made while the window shows the run holds the same frames as a headless one.
TEST(Window, RecordsWhatItShows) {
  NEEDX();
  folder dir;
  auto shown = run(
      quelt, dir, {"DISPLAY=" + xdisplay, "QUELT_DISPLAY=window", "QUELT_FRAMES=12", "QUELT_RECORD=window.gif", leaks});
  auto headless = run(quelt, dir, {"QUELT_DISPLAY=none", "QUELT_FRAMES=12", "QUELT_RECORD=none.gif"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  ASSERT_EQ(headless.status, 0) << headless.err;
  EXPECT_EQ(slurp(dir / "window.gif"), slurp(dir / "none.gif"));
  std::string why;
  EXPECT_EQ(readgif(dir / "window.gif", why).size(), 12u) << why;
}

// Ctrl-C in the terminal that started it: the platform's default, not a key.
TEST(Window, InterruptEndsTheProcess) {
  NEEDX();
  demo d;
  ASSERT_FALSE(d.id.empty());
  kill(d.pid, SIGINT);
  auto r = d.end();
  EXPECT_EQ(r.signal, SIGINT);
  EXPECT_EQ(r.out, "");
}

TEST(Window, NoDisplayIsAClearError) {
  folder nosdl;  // where the loader finds an SDL2 that is no library
  std::ofstream(nosdl / "libSDL2-2.0.so.0").close();
  struct {
    std::string where, libs, saver, says, wayland = "";
  } cases[] = {
      {"", "", "", "QUELT_DISPLAY=window: no graphical display (neither DISPLAY nor WAYLAND_DISPLAY is set)"},
      {":2999", "", "", "QUELT_DISPLAY=window: no graphical display (the display :2999 could not be opened)"},
      {":2999", nosdl.path, "",
       "QUELT_DISPLAY=window: cannot load SDL2: " + (nosdl / "libSDL2-2.0.so.0") +
           ": file too short; the window needs SDL2"},
      {xdisplay, "", "0x12z", "XSCREENSAVER_WINDOW=0x12z is not a window's id"},
      {xdisplay, "", "0x100000000", "XSCREENSAVER_WINDOW=0x100000000 is not a window's id"},  // past X's 29 bits
      {xdisplay, "", "0x10000050d", "XSCREENSAVER_WINDOW=0x10000050d is not a window's id"},
      {xdisplay, "", "0x12345", "XSCREENSAVER_WINDOW=0x12345: no such window on " + xdisplay + "\n"},  // stale
      {"", "", "", "QUELT_DISPLAY=window: no graphical display (the Wayland display wayland-9 could not be opened",
       "wayland-9"},  // the client library's own line is ours
  };
  for (auto &c : cases) {
    folder dir;
    std::vector<std::string> env = {"QUELT_DISPLAY=window", leaks};
    if (!c.where.empty()) env.push_back("DISPLAY=" + c.where);
    if (!c.libs.empty()) env.push_back("LD_LIBRARY_PATH=" + c.libs);
    if (!c.saver.empty()) env.push_back("XSCREENSAVER_WINDOW=" + c.saver);
    if (!c.wayland.empty()) env.push_back("WAYLAND_DISPLAY=" + c.wayland);
    auto r = run(quelt, dir, env);
    const std::string notice = "quelt: no quelt.bmp in this folder; showing the built-in picture\n";
    if (r.err.rfind(notice, 0) == 0) r.err.erase(0, notice.size());  // said before the window is made
    EXPECT_EQ(r.status, 2) << c.where;
    EXPECT_EQ(r.err.rfind("quelt: " + c.says, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// The X server goes away under a recording window: the run ends as on a hangup, at once, with
// one line, and the recording is finished and kept.
TEST(Window, ServerGoneEndsTheRunAndKeepsTheRecording) {
  NEEDX();
  ownx x("1280x1024x24");
  ASSERT_FALSE(x.display.empty());
  const std::string &own = x.display;
  folder dir;
  std::string out = dir.path + ".out", err = dir.path + ".err";
  pid_t pid = start(
      quelt, dir, {"DISPLAY=" + own, "QUELT_DISPLAY=window", "QUELT_RECORD=gone.gif", leaks}, -1, out, err);
  std::string id = sh("timeout 20 xdotool search --sync --name '^quelt$'", own);
  waituntil([&] { return recordedframes(dir) > 5 || exited(pid); });
  x.stop(SIGKILL);
  auto gone = std::chrono::steady_clock::now();
  bool ended = waituntil([&] { return exited(pid); }, std::chrono::seconds(10));
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - gone).count();
  if (!ended) kill(pid, SIGKILL);
  auto r = finish(pid, out, err);
  ASSERT_FALSE(id.empty()) << r.err;
  EXPECT_TRUE(ended);
  EXPECT_LT(secs, 3.0);
  EXPECT_EQ(r.signal, SIGHUP) << r.status;
  EXPECT_EQ(r.out, "");
  std::string line = "quelt: the display " + own + " has gone; kept the ";
  size_t at = r.err.find(line);
  EXPECT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin() + std::min(at, r.err.size()), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(dir.names(), std::vector<std::string>{"gone.gif"});
  std::string why;
  auto frames = readgif(dir / "gone.gif", why);
  EXPECT_GT(frames.size(), 5u) << why;
  EXPECT_NE(r.err.find(" " + std::to_string(frames.size()) + " frames"), std::string::npos) << r.err;
}

// The X server stopped (frozen, not gone) under a recording window: a signal still ends the
// run within seconds, nothing more waits on the server, and the recording is kept whole.
TEST(Window, StoppedServerDoesNotHoldASignal) {
  NEEDX();
  for (int sig : {SIGTERM, SIGINT}) {
    ownx x("1024x768x24");
    ASSERT_FALSE(x.display.empty());
    folder dir;
    std::string out = dir.path + ".out", err = dir.path + ".err";
    pid_t pid = start(
        quelt, dir, {"DISPLAY=" + x.display, "QUELT_DISPLAY=window", "QUELT_RECORD=frozen.gif", leaks}, -1, out, err);
    std::string id = sh("timeout 20 xdotool search --sync --name '^quelt$'", x.display);
    waituntil([&] { return recordedframes(dir) > 0 || exited(pid); });  // the run is under way
    kill(x.pid, SIGSTOP);
    // The run meets the stopped server: it waits there, and its recording grows no more.
    auto grown = std::chrono::steady_clock::now();
    std::uintmax_t size = 0;
    auto stalled = [&] {  // no byte more for 100 ms, seven frames' time
      std::error_code ec;
      std::uintmax_t now = std::filesystem::file_size(partfile(dir), ec);
      if (now != size) size = now, grown = std::chrono::steady_clock::now();
      return std::chrono::steady_clock::now() - grown > std::chrono::milliseconds(100) || exited(pid);
    };
    waituntil(stalled, std::chrono::seconds(5));
    kill(pid, sig);
    bool ended = waituntil([&] { return exited(pid); });
    if (!ended) kill(pid, SIGKILL);
    kill(x.pid, SIGCONT);
    auto r = finish(pid, out, err);
    ASSERT_FALSE(id.empty()) << r.err;
    EXPECT_TRUE(ended) << strsignal(sig) << ": the run waited for the server";
    EXPECT_EQ(r.signal, sig) << r.status;
    EXPECT_NE(r.err.find(std::string("quelt: stopped (") + strsignal(sig) + "); kept the "), std::string::npos)
        << r.err;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"frozen.gif"});
    std::string why;
    EXPECT_GT(readgif(dir / "frozen.gif", why).size(), 0u) << why;
  }
}

// A screen of 16 bits a pixel: the frame is drawn in our layout and converted, and everything
// made for that is given back at the end.
TEST(Window, AnotherPixelLayoutIsConvertedAndFreed) {
  NEEDX();
  ownx x("1280x1024x16");
  ASSERT_FALSE(x.display.empty());
  folder dir;
  auto r = run(quelt, dir, {"DISPLAY=" + x.display, "QUELT_DISPLAY=window", "QUELT_FRAMES=30", leaks});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, credit);
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
}

// A window made here, as a screensaver daemon makes one for its display mode; id: its id in hex.
static Window daemonwindow(Display *x, int w, int h, std::string &id, bool inputonly = false) {
  XSetWindowAttributes a{};
  Window made = inputonly ? XCreateWindow(x, DefaultRootWindow(x), 0, 0, w, h, 0, 0, InputOnly, nullptr, 0, &a)
                          : XCreateSimpleWindow(x, DefaultRootWindow(x), 10, 10, w, h, 0, 0, 0);
  XMapWindow(x, made);
  XSync(x, 0);
  char hex[32];
  snprintf(hex, sizeof hex, "0x%lx", made);
  id = hex;
  return made;
}

// Waits up to limit seconds for the process to end, leaving it to be reaped; the seconds taken.
static double endswithin(pid_t pid, int limit) {
  auto from = std::chrono::steady_clock::now();
  waituntil([&] { return exited(pid); }, std::chrono::seconds(limit));
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// Run by a screensaver daemon: drawn in the window named by XSCREENSAVER_WINDOW, at its size
// as it changes, deaf to keys (the daemon's), ended at once and quietly by SIGTERM.
TEST(Window, DrawsInTheScreensaverWindow) {
  NEEDX();
  Display *x = XOpenDisplay(xdisplay.c_str());
  ASSERT_TRUE(x);
  struct {
    const char *which;
    bool gl;
  } runs[] = {{"", false}, {"window", true}};  // gl: forced
  for (auto [which, gl] : runs) {
    std::string id;
    Window w = daemonwindow(x, 800, 500, id);
    folder dir;
    std::string out = dir.path + ".out", err = dir.path + ".err";
    std::vector<std::string> env = {
        "DISPLAY=" + xdisplay, std::string("QUELT_DISPLAY=") + which, std::string("XSCREENSAVER_WINDOW=") + id, leaks};
    if (gl) env.push_back("SDL_RENDER_DRIVER=opengl"), env.push_back(keepdriver());
    pid_t pid = start(quelt, dir, env, -1, out, err);
    struct {
      int w, h;
      box want;
    } sizes[] = {
        {800, 500, {67, 0, 666, 500}},  // 4:3 in the daemon's window, centred
        {600, 600, {0, 75, 600, 450}},  // and again when the daemon changes its size
    };
    for (auto &s : sizes) {
      XResizeWindow(x, w, s.w, s.h);
      XSync(x, 0);
      std::string rgb;
      box b;
      waituntil([&] {  // until a frame of that size is shown
        rgb = sh(std::string("import -window ") + id + " -depth 8 rgb:-");
        b = nonblack(rgb, s.w, s.h);
        return b.x == s.want.x && b.y == s.want.y && b.w == s.want.w && b.h == s.want.h;
      });
      EXPECT_EQ(b.x, s.want.x) << which << " " << s.w << " x " << s.h << ": " << slurp(err);
      EXPECT_EQ(b.y, s.want.y);
      EXPECT_EQ(b.w, s.want.w);
      EXPECT_EQ(b.h, s.want.h);
      if (rgb.size() == size_t(s.w) * s.h * 3) {
        EXPECT_GT(frompalette(rgb, s.w, s.want.x, s.want.x + s.want.w, s.h), 0.5);  // 2 to 2.5 times: many blends
      }
    }
    bool throughgl = slurp("/proc/" + std::to_string(pid) + "/maps").find("libGLX") != std::string::npos;
    EXPECT_EQ(throughgl, gl);
    sh(std::string("xdotool key --window ") + id + " a Escape");
    EXPECT_TRUE(showsframes(x, w, 3, [&] { return exited(pid); })) << "no frames after the keys";  // read by then
    EXPECT_FALSE(exited(pid)) << "a key ended it";
    kill(pid, SIGTERM);
    double secs = endswithin(pid, 5);
    auto r = finish(pid, out, err);
    EXPECT_LT(secs, 1.0);
    EXPECT_TRUE(r.signal == SIGTERM || r.status == 0) << r.status;
    EXPECT_EQ(r.out, "");
    XDestroyWindow(x, w);
  }
  XCloseDisplay(x);
}

// Another program destroys the window we draw in (a tool, or a screensaver daemon before its
// SIGTERM): the run ends as when the display goes, with one line, the recording kept.
TEST(Window, DestroyedWindowEndsTheRunAndKeepsTheRecording) {
  NEEDX();
  Display *x = XOpenDisplay(xdisplay.c_str());
  ASSERT_TRUE(x);
  struct {
    const char *what;
    bool saver, gl;
  } cases[] = {
      {"our window", false, false}, {"our window through OpenGL", false, true}, {"the screensaver's", true, false}};
  for (auto c : cases) {
    folder dir;
    std::string out = dir.path + ".out", err = dir.path + ".err", id;
    std::vector<std::string> env = {"DISPLAY=" + xdisplay, "QUELT_DISPLAY=window", "QUELT_RECORD=shown.gif", leaks};
    if (c.gl) env.push_back("SDL_RENDER_DRIVER=opengl"), env.push_back(keepdriver());
    Window given = c.saver ? daemonwindow(x, 400, 300, id) : 0;
    if (c.saver) env.push_back("XSCREENSAVER_WINDOW=" + id);
    pid_t pid = start(quelt, dir, env, -1, out, err);
    if (!c.saver) {
      id = sh("timeout 20 xdotool search --sync --name '^quelt$' | head -1");
      while (!id.empty() && id.back() == '\n') id.pop_back();
    }
    waituntil([&] { return recordedframes(dir) > 5 || exited(pid); });
    if (c.saver) {
      XDestroyWindow(x, given);
      XSync(x, 0);
    } else {
      sh("xdotool windowclose " + id);
    }
    double secs = endswithin(pid, 10);
    if (secs >= 10) kill(pid, SIGKILL);
    auto r = finish(pid, out, err);
    ASSERT_FALSE(id.empty()) << c.what << ": " << r.err;
    EXPECT_LT(secs, 3.0) << c.what;
    EXPECT_EQ(r.signal, SIGHUP) << c.what << ": " << r.status << " " << r.err;
    EXPECT_EQ(r.out, "");
    char want[128];
    snprintf(want, sizeof want, "quelt: the %swindow 0x%lx on %s was destroyed; kept the ",
             c.saver ? "screensaver's " : "", strtoul(id.c_str(), nullptr, 0), xdisplay.c_str());
    size_t at = r.err.find(want);
    EXPECT_NE(at, std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin() + std::min(at, r.err.size()), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"shown.gif"}) << c.what;
    std::string why;
    auto frames = readgif(dir / "shown.gif", why);
    EXPECT_GT(frames.size(), 5u) << c.what << ": " << why;
    EXPECT_NE(r.err.find(" " + std::to_string(frames.size()) + " frames"), std::string::npos) << r.err;
  }
  XCloseDisplay(x);
}

// A window we cannot draw in (an input-only one given as the screensaver's): what the server
// refuses is said once a kind, in our words, and the run goes on until the daemon's SIGTERM.
TEST(Window, RefusedRequestsAreSaidAndTheRunGoesOn) {
  NEEDX();
  Display *x = XOpenDisplay(xdisplay.c_str());
  ASSERT_TRUE(x);
  std::string id;
  Window w = daemonwindow(x, 400, 300, id, true);
  folder dir;
  std::string out = dir.path + ".out", err = dir.path + ".err";
  // recorded, to count the frames the run has drawn
  pid_t pid = start(quelt, dir, {"DISPLAY=" + xdisplay, "XSCREENSAVER_WINDOW=" + id, "QUELT_RECORD=refused.gif", leaks},
                    -1, out, err);
  waituntil([&] { return slurp(err).find("refused") != std::string::npos || exited(pid); });
  int then = recordedframes(dir);
  waituntil([&] { return recordedframes(dir) > then + 30 || exited(pid); });
  EXPECT_GT(recordedframes(dir), then + 30) << "many frames, each refused";
  EXPECT_FALSE(exited(pid)) << slurp(err);
  kill(pid, SIGTERM);
  auto r = finish(pid, out, err);
  XDestroyWindow(x, w);
  XCloseDisplay(x);
  EXPECT_TRUE(r.signal == SIGTERM || r.status == 0) << r.status << " " << r.err;
  EXPECT_EQ(r.err.find("X Error"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("quelt: the X server refused X_CreateGC on " + id + " (BadMatch"), std::string::npos) << r.err;
  std::set<std::string> lines;
  size_t n = 0;
  for (size_t at = 0, nl; (nl = r.err.find('\n', at)) != std::string::npos; at = nl + 1, n++) {
    std::string line = r.err.substr(at, nl - at);
    EXPECT_EQ(line.rfind("quelt: ", 0), 0u) << line;
    lines.insert(line);
  }
  EXPECT_EQ(lines.size(), n) << "said twice: " << r.err;
}

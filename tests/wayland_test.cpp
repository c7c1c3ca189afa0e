// wayland_test.cpp - the window display on Wayland compositors that run headless, with no
// X server: sway (screenshots by grim, keys by wtype), and weston's headless backend, which
// offers no seat.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "colours.h"
#include "run.h"
#include "scalereference.h"

static const std::string quelt = QUELT_BIN;
static const std::string credit = "quelt - a turning, zooming, rippling picture. Thanks for watching.\n";
// What SDL's Wayland video keeps for the life of the process is not ours; the software OpenGL
// driver it draws the window surface with is kept loaded, so that what it holds stays named
// (see keepdriver in window_test.cpp).
static const std::string
    leaks = "LSAN_OPTIONS=print_suppressions=0:suppressions=" SOURCE_DIR "/tests/waylandleaks.supp";
static std::string keepdriver() {  // after the sanitizer's runtime, which must come first
  std::string pre;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find("/libasan.so") != std::string::npos) {
      pre = line.substr(line.find('/')) + " ";
      break;
    }
  return "LD_PRELOAD=" + pre + SWRAST + " libEGL_mesa.so.0";
}

// Whether the process has ended; it is left to be reaped.
static bool exited(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
}

// A compositor of our own, in a runtime folder of its own (XDG_RUNTIME_DIR); stopped and its
// folder removed with the object. why says what kept it from starting (socket empty then).
struct compositor {
  pid_t pid = -1;
  std::string dir, socket, why;
  // argv[0] is looked for on the PATH; files are written in the folder first; ready(dir)
  // holds once it takes clients. Run as nobody when we are root (sway refuses root).
  compositor(const std::vector<std::string> &argv, const std::vector<std::string> &env,
             const std::vector<std::pair<std::string, std::string>> &files, bool dropsroot,
             const std::function<std::string(const std::string &)> &ready) {
    char t[] = "/tmp/quelt-wl-XXXXXX";
    dir = mkdtemp(t);
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (dropsroot && uid == 0) {
      struct passwd *pw = getpwnam("nobody");
      if (!pw) {
        why = "we are root, and there is no user nobody to run " + argv[0] + " as";
        return;
      }
      uid = pw->pw_uid, gid = pw->pw_gid;
    }
    for (auto &[name, text] : files) std::ofstream(dir + "/" + name) << text;
    for (auto &e : std::filesystem::directory_iterator(dir)) (void)!chown(e.path().c_str(), uid, gid);
    (void)!chown(dir.c_str(), uid, gid);
    std::string log = dir + "/log";
    pid = fork();
    if (pid == 0) {
      setpgid(0, 0);  // with what it starts, ended as one
      int null = open("/dev/null", O_RDWR), out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(null, 0), dup2(out, 1), dup2(out, 2);
      if (uid != geteuid() && (setgroups(0, nullptr) || setgid(gid) || setuid(uid))) _exit(126);
      if (chdir(dir.c_str())) _exit(126);
      std::vector<std::string> vars = {
          std::string("PATH=") + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"), "HOME=" + dir,
          "XDG_RUNTIME_DIR=" + dir};
      vars.insert(vars.end(), env.begin(), env.end());
      std::vector<char *> args, envp;
      for (auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
      for (auto &v : vars) envp.push_back(const_cast<char *>(v.c_str()));
      args.push_back(nullptr), envp.push_back(nullptr);
      execvpe(args[0], args.data(), envp.data());
      dprintf(2, "cannot run %s: %s\n", args[0], strerror(errno));
      _exit(127);
    }
    setpgid(pid, pid);
    waituntil([&] { return !(socket = ready(dir)).empty() || exited(pid); });
    if (socket.empty()) {
      std::string said = slurp(log), last;
      for (size_t at = 0, nl; (nl = said.find('\n', at)) != std::string::npos; at = nl + 1)
        if (nl > at) last = said.substr(at, nl - at);
      why = argv[0] + (exited(pid) ? " ended: " : " did not come up in 20 s: ") + last;
    }
  }
  ~compositor() {
    if (pid > 0) {
      kill(-pid, SIGTERM);
      if (!waituntil([&] { return exited(pid); }, std::chrono::seconds(5))) kill(-pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::vector<std::string> env() const { return {"XDG_RUNTIME_DIR=" + dir, "WAYLAND_DISPLAY=" + socket}; }
  // A shell command as a client of it; its standard output.
  std::string sh(const std::string &cmd) const {
    return shell("env -u DISPLAY XDG_RUNTIME_DIR=" + dir + " WAYLAND_DISPLAY=" + socket + " " + cmd);
  }
};

// The socket in a runtime folder whose name starts so, once there is one ("" while there is none).
static std::string socketin(const std::string &dir, const std::string &prefix) {
  std::error_code ec;
  for (auto &e : std::filesystem::directory_iterator(dir, ec))
    if (e.is_socket() && e.path().filename().string().rfind(prefix, 0) == 0) return e.path().filename();
  return "";
}

// sway on its headless backend, drawn without a GPU, at 1280 x 1024 with no borders: a window
// fills the screen. Ready once it has run its config's exec; more: lines of config of a test's own.
static const int screenw = 1280, screenh = 1024;
static compositor sway(const std::string &more = "") {
  std::string config = "xwayland disable\n"
                       "output HEADLESS-1 resolution 1280x1024\n"
                       "default_border none\n"
                       "default_floating_border none\n";
  config += more + "exec touch ready\n";
  return compositor(
      {"sway", "-c", "config"}, {"WLR_BACKENDS=headless", "WLR_RENDERER=pixman"}, {{"config", config}}, true,
      [](const std::string &dir) { return std::filesystem::exists(dir + "/ready") ? socketin(dir, "wayland-") : ""; });
}

// weston on its headless backend, which offers no seat: no keyboard, no pointer.
static compositor seatless() {
  return compositor({"weston", "--backend=headless-backend.so", "--socket=quelt-0", "--idle-time=0"}, {}, {}, false,
                    [](const std::string &dir) { return socketin(dir, "quelt-0"); });
}

#define NEED(c) \
  if ((c).socket.empty()) GTEST_SKIP() << (c).why

// wtype's keyboard, there from before the demo starts to the end of the test: with none, the
// seat has no keyboard, and the first key of a wtype run would come before the window has one.
struct keyboard {
  pid_t pid = -1;
  folder dir;
  explicit keyboard(const compositor &c) {
    std::string wtype = shell("command -v wtype");
    while (!wtype.empty() && wtype.back() == '\n') wtype.pop_back();
    if (!wtype.empty()) pid = start(wtype, dir, c.env(), -1, dir / "out", dir / "err", {"-s", "600000"});
  }
  ~keyboard() {
    if (pid > 0) kill(pid, SIGTERM), waitpid(pid, nullptr, 0);
  }
};

// A screenshot of the whole screen, red, green, blue; empty when grim could not take one.
static std::string screenshot(const compositor &c) {
  std::string ppm = c.sh("grim -t ppm - 2>/dev/null");
  char head[64] = "";
  int w = 0, h = 0, max = 0, n = 0;
  snprintf(head, sizeof head, "%.*s", int(std::min<size_t>(ppm.size(), 63)), ppm.c_str());
  if (sscanf(head, "P6 %d %d %d%n", &w, &h, &max, &n) != 3 || w != screenw || h != screenh || max != 255) return "";
  std::string rgb = ppm.substr(size_t(n) + 1);
  return rgb.size() == size_t(w) * h * 3 ? rgb : "";
}

// The colours the built-in picture's palette widens to, as a set of 0xRRGGBB.
static std::vector<bool> palette() {
  std::string bmp = slurp(SOURCE_DIR "/assets/quelt.bmp");
  std::vector<bool> set(1 << 24);
  for (int k = 0; k < 256; k++) {
    uint32_t c = 0;
    for (int j = 2; j >= 0; j--) c = c << 8 | widen(uint8_t(bmp[54 + 4 * k + j]) / 4);
    set[c] = true;
  }
  return set;
}

static uint32_t pixel(const std::string &rgb, int x, int y) {
  auto p = reinterpret_cast<const unsigned char *>(rgb.data()) + 3 * (size_t(y) * screenw + x);
  return uint32_t(p[0]) << 16 | p[1] << 8 | p[2];
}

// Where the picture is on the screen (or in a part of it): the box around every pixel that is
// not black.
struct box {
  int x = 0, y = 0, w = 0, h = 0;
};
static box nonblack(const std::string &rgb, box within = {0, 0, screenw, screenh}) {
  int x0 = screenw, x1 = -1, y0 = screenh, y1 = -1;
  for (int y = within.y; y < within.y + within.h; y++)
    for (int x = within.x; x < within.x + within.w; x++)
      if (pixel(rgb, x, y)) x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
  return x1 < 0 ? box{} : box{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// The frame f as the screen must show it in the 4:3 picture (px, py, pw, ph): sharply scaled
// (scalereference.h), from its widened colours; to compare with the screen pixel by pixel.
struct scaledframe {
  int px, py, pw, ph;
  std::vector<refsample> cols, rows;  // where each screen column and row samples the frame
  scaledframe(int px, int py, int pw, int ph) : px(px), py(py), pw(pw), ph(ph) {
    for (int x = 0; x < pw; x++) cols.push_back(refsampleof(320, pw, x));
    for (int y = 0; y < ph; y++) rows.push_back(refsampleof(200, ph, y));
  }
  uint32_t at(const frame &f, int x, int y) const {
    const refsample &sx = cols[x - px], &sy = rows[y - py];
    auto c = [&](int col, int row, int k) { return f.colours[3 * f.pixels[row * 320 + col] + k]; };
    uint32_t rgb = 0;
    for (int k = 0; k < 3; k++) {
      int top = (c(sx.a, sy.a, k) * (256 - sx.w) + c(sx.b, sy.a, k) * sx.w) / 256;
      int bottom = (c(sx.a, sy.b, k) * (256 - sx.w) + c(sx.b, sy.b, k) * sx.w) / 256;
      rgb = rgb << 8 | uint32_t((top * (256 - sy.w) + bottom * sy.w) / 256);
    }
    return rgb;
  }
  // The frame of a recording that the screenshot shows pixel for pixel, or -1; best: the most
  // pixels matched by a frame that matched a few first.
  int shown(const std::string &rgb, const std::vector<frame> &frames, long &best) const {
    best = 0;
    for (size_t n = 0; n < frames.size(); n++) {
      const frame &f = frames[n];
      if (f.pixels.size() != 64000 || f.colours.size() != 768) continue;
      bool likely = true;  // a few pixels first, then all of them
      for (int k = 0; k < 97 && likely; k++) {
        int x = px + (k * 7919) % pw, y = py + (k * 104729) % ph;
        likely = pixel(rgb, x, y) == at(f, x, y);
      }
      if (!likely) continue;
      long same = 0;
      for (int y = py; y < py + ph; y++)
        for (int x = px; x < px + pw; x++) same += pixel(rgb, x, y) == at(f, x, y);
      best = std::max(best, same);
      if (same == long(pw) * ph) return int(n);
    }
    return -1;
  }
};

// Shown in a window on sway, by name or as the default display: the picture at 4:3 in the
// palette's colours, each pixel of it a frame the run recorded, sharply scaled; a key typed
// with wtype ends it with the credit line and status 0; and what it recorded is what a
// headless run of as many frames records.
TEST(Wayland, ShowsThePictureAndAKeyEndsIt) {
  compositor c = sway();
  NEED(c);
  for (const char *tool : {"grim", "wtype"})
    if (shell(std::string("command -v ") + tool).empty()) GTEST_SKIP() << tool << " is not installed";
  struct {
    const char *display, *key;
  } cases[] = {{"window", "a"}, {"", "-k Escape"}};
  for (auto &k : cases) {
    keyboard kb(c);
    folder dir;
    std::string out = dir.path + ".out", err = dir.path + ".err";
    std::vector<std::string> env = c.env();
    env.insert(env.end(), {"QUELT_RECORD=shown.gif", leaks, keepdriver()});
    if (*k.display) env.push_back(std::string("QUELT_DISPLAY=") + k.display);  // else unset: the default
    pid_t pid = start(quelt, dir, env, -1, out, err);
    // 1280 x 960, centred: 4 times across, 4.8 times down
    const box want{0, 32, 1280, 960};
    std::string rgb;
    box b;
    waituntil([&] {  // until the picture fills the screen as it should
      rgb = screenshot(c);
      b = rgb.empty() ? box{} : nonblack(rgb);
      return (b.x == want.x && b.y == want.y && b.w == want.w && b.h == want.h) || exited(pid);
    });
    EXPECT_FALSE(exited(pid)) << k.display << ": " << slurp(err);
    std::string grim = rgb;
    waituntil([&] {  // a key, again until it is read: the first may come before the window has the keyboard
      c.sh(std::string("wtype ") + k.key);
      return waituntil([&] { return exited(pid); }, std::chrono::seconds(2));
    });
    if (!exited(pid)) kill(pid, SIGKILL);
    auto r = finish(pid, out, err);
    EXPECT_EQ(r.status, 0) << k.display << ": " << r.signal << " " << r.err;
    EXPECT_EQ(r.out, credit) << k.display;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(b.x, want.x) << k.display;
    EXPECT_EQ(b.y, want.y);
    EXPECT_EQ(b.w, want.w);
    EXPECT_EQ(b.h, want.h);
    std::string why;
    auto frames = readgif(dir / "shown.gif", why);
    ASSERT_GT(frames.size(), 0u) << k.display << ": " << why;
    if (!grim.empty()) {
      auto set = palette();
      long in = 0;
      for (int y = want.y; y < want.y + want.h; y++)
        for (int x = 0; x < screenw; x++) in += set[pixel(grim, x, y)];
      EXPECT_GT(double(in) / (want.w * want.h), 0.6) << k.display;  // 4 x 4.8: most rows unblended
      long best = 0;
      EXPECT_GE(scaledframe(want.x, want.y, want.w, want.h).shown(grim, frames, best), 0)
          << k.display << ": no recorded frame is what the screen shows (at best " << best << " of " << want.w * want.h
          << " pixels)";
    }
    folder none;
    auto headless = run(
        quelt, none, {"QUELT_DISPLAY=none", "QUELT_FRAMES=" + std::to_string(frames.size()), "QUELT_RECORD=none.gif"});
    ASSERT_EQ(headless.status, 0) << headless.err;
    EXPECT_TRUE(slurp(dir / "shown.gif") == slurp(none / "none.gif"))
        << k.display << ": the " << frames.size() << " frames shown differ from the headless ones";
  }
}

// A command to sway through its socket (swaymsg): what it said.
static std::string swaymsg(const compositor &c, const std::string &command) {
  return c.sh("swaymsg -s '" + c.dir + "/" + socketin(c.dir, "sway-ipc.") + "' '" + command + "'");
}

// The times of the frames the window handed to the compositor (each a buffer attached to its
// surface and committed), in microseconds, from the client library's own trace (WAYLAND_DEBUG):
// lines such as "[3482020.226]  -> wl_surface@28.attach(wl_buffer@43, 0, 0)", the time in
// milliseconds of a 32-bit count of microseconds, which wraps (the differences are kept right).
static std::vector<int64_t> committed(const std::string &trace) {
  std::vector<int64_t> at;
  bool attached = false;
  uint32_t first = 0;
  for (size_t from = 0, nl; from < trace.size(); from = nl + 1) {
    nl = std::min(trace.find('\n', from), trace.size());
    std::string line = trace.substr(from, nl - from);
    unsigned ms = 0, us = 0;
    char what[64] = "";
    if (sscanf(line.c_str(), "[%u.%u]  -> wl_surface@%*u.%63[a-z_](", &ms, &us, what) != 3) continue;
    if (!strcmp(what, "attach")) attached = line.find("(wl_buffer@") != std::string::npos;
    if (strcmp(what, "commit") || !attached) continue;
    attached = false;
    uint32_t t = uint32_t(ms) * 1000u + us;
    if (at.empty()) first = t;
    at.push_back(int64_t(uint32_t(t - first)));
  }
  return at;
}

// A window on sway keeps the retrace's 70.086 Hz: the frames it hands to the compositor, over
// all but the first few (the window is placed meanwhile), are as many as the time they span
// holds at that rate: none more, and at most 7 % fewer (a sanitizer build on two loaded
// cores still loses a few). SDL's own window surface there goes through OpenGL and waits for
// the compositor at each frame, so that on two cores frames took 26 ms.
TEST(Wayland, FramesKeepTheRetracesPace) {
  compositor c = sway();
  NEED(c);
  folder dir;
  std::vector<std::string> env = c.env();
  env.insert(env.end(), {"QUELT_DISPLAY=window", "QUELT_FRAMES=500", "WAYLAND_DEBUG=client", leaks, keepdriver()});
  auto r = run(quelt, dir, env);
  ASSERT_EQ(r.status, 0) << r.signal << " " << r.err.substr(r.err.size() - std::min<size_t>(r.err.size(), 2000));
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos);
  std::vector<int64_t> at = committed(r.err);
  ASSERT_GE(at.size(), 450u) << "frames handed to the compositor";
  const size_t skip = 20;
  double span = double(at.back() - at[skip]) / 1000, period = 1796000000000.0 / 125875 / 1000000;  // ms
  double held = span / period, handed = double(at.size() - 1 - skip);
  RecordProperty("frame_interval_ms", std::to_string(span / handed));
  EXPECT_GE(handed, held * 0.93) << handed << " frames in " << span << " ms, " << span / handed << " ms a frame";
  EXPECT_LE(handed, held * 1.01 + 1) << handed << " frames in " << span << " ms, " << span / handed << " ms a frame";
}

// foot on sway, in a floating window of 820 x 600 that the compositor then tiles over the
// whole screen: the sixel images are the largest that fit the window it has, 640 x 480 and
// then 960 x 720 (foot answers its largest image with the window's size, so only asking again
// after the resize lets them grow); a key typed ends the demo with status 0.
TEST(Wayland, FootsImagesGrowWithItsWindow) {
  std::string foot = shell("command -v foot");
  while (!foot.empty() && foot.back() == '\n') foot.pop_back();
  if (foot.empty()) GTEST_SKIP() << "foot is not installed";
  compositor c = sway("for_window [app_id=\"foot\"] floating enable, resize set 820 600, move position 0 0\n");
  NEED(c);
  for (const char *tool : {"grim", "wtype", "swaymsg"})
    if (shell(std::string("command -v ") + tool).empty()) GTEST_SKIP() << tool << " is not installed";
  keyboard kb(c);
  folder dir;
  std::vector<std::string> env = c.env();
  env.insert(env.end(), {"QUELT_DISPLAY=terminal"});
  std::string out = dir.path + ".out", err = dir.path + ".err";
  pid_t pid = start(foot, dir, env, -1, out, err,
                    {"-o", "colors.background=000000", "sh", "-c", "\"$0\" 2>quelt.err; echo $? >status", quelt});
  auto shows = [&](box window, box want, box &b) {  // in the window, which sway's grey is around
    return waituntil([&] {
      std::string rgb = screenshot(c);
      b = rgb.empty() ? box{} : nonblack(rgb, window);
      return (b.w == want.w && b.h == want.h) || exited(pid);
    });
  };
  box b;
  EXPECT_TRUE(shows({0, 0, 820, 600}, {0, 0, 640, 480}, b))
      << "at 820 x 600: " << b.w << "x" << b.h << ": " << slurp(dir / "quelt.err");
  swaymsg(c, "[app_id=\"foot\"] floating disable");
  EXPECT_TRUE(shows({0, 0, screenw, screenh}, {0, 0, 960, 720}, b)) << "at 1280 x 1024: " << b.w << "x" << b.h;
  waituntil([&] {  // a key, again until it is read
    c.sh("wtype x");
    return waituntil([&] { return exited(pid); }, std::chrono::seconds(2));
  });
  if (!exited(pid)) kill(pid, SIGKILL);
  finish(pid, out, err);
  EXPECT_EQ(slurp(dir / "status"), "0\n") << slurp(dir / "quelt.err");
  EXPECT_EQ(slurp(dir / "quelt.err").find("Sanitizer"), std::string::npos) << slurp(dir / "quelt.err");
}

// A program in a pseudo-terminal of its own, as its controlling terminal: what it wrote there.
static result interminal(const folder &dir, const std::vector<std::string> &env) {
  std::vector<std::string> vars = {
      std::string("PATH=") + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"), "HOME=" + dir.path,
      "TERM=xterm-256color"};
  for (const char *keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
    if (getenv(keep)) vars.push_back(std::string(keep) + "=" + getenv(keep));
  vars.insert(vars.end(), env.begin(), env.end());
  std::vector<char *> envp;
  envp.reserve(vars.size() + 1);
  for (auto &v : vars) envp.push_back(const_cast<char *>(v.c_str()));
  envp.push_back(nullptr);
  winsize ws{25, 80, 0, 0};
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    if (chdir(dir.path.c_str())) _exit(127);
    char *argv[] = {const_cast<char *>(quelt.c_str()), nullptr};
    execve(argv[0], argv, envp.data());
    _exit(127);
  }
  result r;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (char buf[4096];;) {  // until it closes the terminal, or the deadline
    pollfd p{master, POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0 || poll(&p, 1, int(left)) <= 0) break;
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    r.out.append(buf, size_t(n));
  }
  if (!exited(pid)) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

// A compositor that offers no seat: the window displays say so in one line and end with
// status 2, and the default display goes on as with no graphical display: to the terminal
// when there is one, else the line that says what to set.
TEST(Wayland, WithoutASeatTheWindowIsNotTried) {
  compositor c = seatless();
  NEED(c);
  std::string refused = " offers no seat: no keyboard or pointer); QUELT_DISPLAY=terminal or none work without one\n";
  struct {
    std::string display, says;
  } cases[] = {
      {"window", "quelt: QUELT_DISPLAY=window: no graphical display (the Wayland display quelt-0" + refused},
      {"fullscreen", "quelt: QUELT_DISPLAY=fullscreen: no graphical display (the Wayland display quelt-0" + refused},
      {"",
       "quelt: no display to show the demo on (the Wayland display quelt-0 offers no seat: no keyboard or pointer;"},
  };
  const std::string notice = "quelt: no quelt.bmp in this folder; showing the built-in picture\n";
  for (auto &k : cases) {
    folder dir;
    std::vector<std::string> env = c.env();
    env.push_back(leaks);
    if (!k.display.empty()) env.push_back("QUELT_DISPLAY=" + k.display);
    auto r = run(quelt, dir, env);
    if (r.err.rfind(notice, 0) == 0) r.err.erase(0, notice.size());
    EXPECT_EQ(r.signal, 0) << k.display;
    EXPECT_EQ(r.status, 2) << k.display << ": " << r.err;
    EXPECT_EQ(r.err.rfind(k.says, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
  }
  folder dir;
  std::vector<std::string> env = c.env();
  env.insert(env.end(), {"QUELT_FRAMES=3", leaks});
  auto r = interminal(dir, env);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\x1b[?1049h"), std::string::npos) << "not on the terminal's alternate screen";
  EXPECT_NE(r.out.find(credit.substr(0, credit.size() - 1)), std::string::npos) << r.out.substr(0, 200);
}

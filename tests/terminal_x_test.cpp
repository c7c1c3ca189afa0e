// terminal_x_test.cpp - the terminal display in real terminals under Xvfb: xterm as a VT340
// with sixel, and kitty; each screenshot is read back for the frame at full resolution.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include "colours.h"
#include "run.h"

static const std::string credit = "quelt - a turning, zooming, rippling picture. Thanks for watching.\n";

// An X server of our own, for one test: its display name, empty when it could not start.
struct xserver {
  pid_t pid = -1;
  std::string name;
  explicit xserver(const char *screen = "1024x768x24") {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0), dup2(null, 1), dup2(null, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", std::to_string(fds[1]).c_str(), "-screen", "0", screen, "-nolisten", "tcp",
             nullptr);
      _exit(127);
    }
    close(fds[1]);
    char ch;
    std::string n;  // its number and a newline, once it is up
    while (read(fds[0], &ch, 1) == 1 && ch != '\n') n += ch;
    close(fds[0]);
    if (!n.empty() && n.find_first_not_of("0123456789") == std::string::npos) name = ":" + n;
  }
  ~xserver() {
    if (pid > 0) kill(pid, SIGTERM), waitpid(pid, nullptr, 0);
  }
  std::string sh(const std::string &cmd) const {  // a command on this display: its output
    return shell("DISPLAY=" + name + " " + cmd + " 2>/dev/null");
  }
};

// The picture in a screenshot: the box of pixels in the built-in picture's colours (each within
// the rounding of sixel's percentages), and how many of its rows and columns differ from the one
// before: a frame in cells has no more of those than cells.
struct found {
  int w = 0, h = 0, rows = 0, columns = 0;
};
static found picture(const std::string &rgb, int w, int h) {
  std::string bmp = slurp(SOURCE_DIR "/assets/quelt.bmp");
  std::vector<bool> near(1 << 18);  // by 6 bits a component
  for (int k = 0; k < 256; k++) {
    int c[3];
    for (int j = 0; j < 3; j++) c[j] = widen(uint8_t(bmp[54 + 4 * k + 2 - j]) / 4);
    for (int dr = -3; dr <= 3; dr += 3)
      for (int dg = -3; dg <= 3; dg += 3)
        for (int db = -3; db <= 3; db += 3) {
          int r = std::clamp(c[0] + dr, 0, 255) >> 2, g = std::clamp(c[1] + dg, 0, 255) >> 2,
              b = std::clamp(c[2] + db, 0, 255) >> 2;
          near[r << 12 | g << 6 | b] = true;
        }
  }
  auto at = [&](int x, int y) { return reinterpret_cast<const uint8_t *>(rgb.data()) + (size_t(y) * w + x) * 3; };
  auto ours = [&](int x, int y) {
    const uint8_t *p = at(x, y);
    bool background = (p[0] | p[1] | p[2]) == 0 || (p[0] & p[1] & p[2]) == 255;  // the terminals' own
    return !background && near[(p[0] >> 2) << 12 | (p[1] >> 2) << 6 | p[2] >> 2];
  };
  found f;
  if (rgb.size() < size_t(w) * h * 3) return f;
  int x0 = w, x1 = -1, y0 = h, y1 = -1;
  for (int y = 0; y < h; y++) {
    int n = 0;
    for (int x = 0; x < w; x++) n += ours(x, y);
    if (n < 100) continue;
    y0 = std::min(y0, y), y1 = y;
    for (int x = 0; x < w; x++)
      if (ours(x, y)) x0 = std::min(x0, x), x1 = std::max(x1, x);
  }
  if (x1 < 0) return f;
  f.w = x1 - x0 + 1, f.h = y1 - y0 + 1;
  for (int y = y0 + 1; y <= y1; y++) f.rows += memcmp(at(x0, y), at(x0, y - 1), size_t(f.w) * 3) != 0;
  for (int x = x0 + 1; x <= x1; x++) {
    bool differs = false;
    for (int y = y0; y <= y1 && !differs; y++) differs = memcmp(at(x, y), at(x - 1, y), 3) != 0;
    f.columns += differs;
  }
  return f;
}

// The demo in a terminal window, started by a script that notes the terminal's settings before
// and after and the exit status; the credit line goes through tee to a file too.
// widest: the picture's largest width there, when it is known (0: not checked); the picture is
// a whole multiple of 320 x 240 up to it, as large as the terminal takes.
static void fullresolution(
    const char *name, const std::string &command, const char *window, const char *screen = "1024x768x24",
    int widest = 0) {
  if (system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << name << " is not installed (scripts/setup installs it)";
  xserver x(screen);
  if (x.name.empty()) GTEST_SKIP() << "Xvfb could not start here";
  folder dir;
  std::ofstream(dir / "run.sh")
      << "cd " << dir.path << "\nunset TMUX STY\nstty -a > before.txt\n"
      << "QUELT_DISPLAY=terminal ASAN_OPTIONS=detect_leaks=0 " QUELT_BIN " 2>err.txt | tee out.txt\n"
      << "echo ${PIPESTATUS[0]} > status.txt\nstty -a > after.txt\ntouch done.txt\nsleep 60\n";
  pid_t term = fork();
  if (term == 0) {
    setenv("DISPLAY", x.name.c_str(), 1);
    execl("/bin/sh", "sh", "-c",
          (command + " bash --noprofile --norc " + (dir / "run.sh") + " >/dev/null 2>&1").c_str(), nullptr);
    _exit(127);
  }
  std::string id = x.sh("timeout 30 xdotool search --sync --onlyvisible --class " + std::string(window) + " | head -1");
  while (!id.empty() && id.back() == '\n') id.pop_back();
  ASSERT_FALSE(id.empty()) << name << " has no window";
  auto shot = [&] {
    int w = 0, h = 0, left = 0, top = 0;
    std::string g = x.sh("xdotool getwindowgeometry --shell " + id);
    const char *p = strstr(g.c_str(), "X=");
    if (p) sscanf(p, "X=%d\nY=%d\nWIDTH=%d\nHEIGHT=%d", &left, &top, &w, &h);
    char crop[64];
    snprintf(crop, sizeof crop, "%dx%d+%d+%d", w, h, left, top);
    return picture(x.sh(std::string("import -window root -crop ") + crop + " -depth 8 rgb:-"), w, h);
  };
  auto whole = [](found f) { return f.w >= 320 && f.h >= 200 && f.rows >= 150 && f.columns >= 200; };
  found f;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
       std::chrono::steady_clock::now() < until && !whole(f);) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    f = shot();
  }
  if (widest) {
    EXPECT_LE(f.w, widest) << name;
    EXPECT_EQ(f.w % 320, 0) << name << ": " << f.w;
  }
  EXPECT_TRUE(whole(f)) << name << ": a picture of " << f.w << " x " << f.h << " with " << f.columns << " columns and "
                        << f.rows << " rows that differ; " << slurp(dir / "err.txt");
  x.sh("xdotool windowfocus --sync " + id + " key x");
  for (int k = 0; k < 200 && access((dir / "done.txt").c_str(), F_OK) != 0; k++)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(slurp(dir / "status.txt"), "0\n") << name << ": " << slurp(dir / "err.txt");
  EXPECT_EQ(slurp(dir / "out.txt"), credit) << name;
  EXPECT_EQ(slurp(dir / "before.txt"), slurp(dir / "after.txt")) << name;
  found after;  // the image has gone with the alternate screen
  for (int k = 0; k < 30 && (after = shot()).w >= 320; k++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LT(after.w, 320) << name << ": the picture is still shown";
  kill(term, SIGTERM), waitpid(term, nullptr, 0);
}

// 110 x 40 cells of 6 x 13 pixels: the picture twice over, 640 x 480.
TEST(RealTerminals, XtermShowsSixel) {
  fullresolution(
      "xterm",
      "xterm -ti vt340 -xrm 'XTerm*decGraphicsID: vt340' -xrm 'XTerm*numColorRegisters: 256' "
      "-geometry 110x40+0+0 -e",
      "xterm");
}

// OpenGL from Mesa's software renderer.
TEST(RealTerminals, KittyShowsItsImages) {
  fullresolution(
      "kitty",
      "LIBGL_ALWAYS_SOFTWARE=1 kitty --config NONE -o remember_window_size=no "
      "-o initial_window_width=800 -o initial_window_height=600 -e",
      "kitty");
}

// A window larger than xterm's largest image (1000 x 1000 unless set, and xterm does not say):
// 240 x 80 cells of 6 x 13 pixels hold 1280 x 960, but xterm would draw nothing of it; the
// picture is no larger than 960 x 720, the largest that xterm draws.
TEST(RealTerminals, XtermShowsSixelPastItsLargestImage) {
  fullresolution(
      "xterm",
      "xterm -ti vt340 -xrm 'XTerm*decGraphicsID: vt340' -xrm 'XTerm*numColorRegisters: 256' "
      "-geometry 240x80+0+0 -e",
      "xterm", "1600x1200x24", 960);
}

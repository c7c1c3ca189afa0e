// windows_test.cpp - quelt.exe, the Windows build (scripts/windows), under Wine with an Xvfb of
// its own: its frames byte for byte the Linux build's, its credit line and exit statuses, the
// pictures it reads and the settings it refuses, the DLLs it needs, and its window (the
// picture at 4:3, full screen, resized, keys, PrintScreen, closing). Skipped, with a line that
// says why, where quelt.exe is not built or Wine cannot start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "colours.h"
#include "run.h"

namespace {

const std::string credit = "quelt - a turning, zooming, rippling picture. Thanks for watching.\n";
const std::string builtinnotice = "quelt: no quelt.bmp in this folder; showing the built-in picture\n";

std::string firstline(const std::string &s) { return s.substr(0, s.find('\n')); }

// The suite's Wine: a prefix of its own in the build folder, made on first use and kept for the
// next run, with an Xvfb of its own; a second prefix with no display at all (a wineserver keeps
// the display it started with for all its clients); and each prefix's wineserver ended after
// the last test.
struct {
  std::string wine, wineserver;
  std::string display;  // the Xvfb's (empty: none could start: no window is tried)
  pid_t xvfb = -1;
  std::string why;  // why the suite is skipped (empty: it is not)
  std::vector<std::string> env(bool x = true) const {
    return {std::string("WINEPREFIX=") + (x ? WINE_PREFIX : WINE_PREFIX "-nox"), "WINEDEBUG=-all",
            "WINEDLLOVERRIDES=mscoree,mshtml=", "DISPLAY=" + (x ? display : "")};
  }
} wine;

std::string program(const char *name) {
  std::string p = shell(std::string("command -v ") + name);
  return p.substr(0, p.find('\n'));
}

class WineEnvironment : public testing::Environment {
  void SetUp() override {
    if (access(QUELT_EXE, R_OK) != 0) {
      wine.why = "there is no " QUELT_EXE " (scripts/windows makes it)";
      return;
    }
    wine.wine = program("wine");
    wine.wineserver = program("wineserver");
    if (wine.wine.empty() || wine.wineserver.empty()) {
      wine.why = "Wine is not installed (Debian: wine, wine64; scripts/setup installs them)";
      return;
    }
    wine.display = startx("1280x1024x24", wine.xvfb);
    std::filesystem::create_directories(std::filesystem::path(WINE_PREFIX).parent_path());
    folder dir;
    for (bool x : {true, false}) {
      result r = run(wine.wine, dir, wine.env(x), -1, {"cmd", "/c", "exit", "0"});
      if (r.status != 0) wine.why = "Wine cannot start in " WINE_PREFIX ": " + firstline(r.err);
    }
  }
  void TearDown() override {
    if (!wine.wineserver.empty()) {
      folder dir;
      for (bool x : {true, false}) run(wine.wineserver, dir, wine.env(x), -1, {"-k"});
    }
    if (wine.xvfb > 0) {
      kill(wine.xvfb, SIGTERM);
      waitpid(wine.xvfb, nullptr, 0);
    }
  }
};
const auto *environment = testing::AddGlobalTestEnvironment(new WineEnvironment);

#define NEED_WINE() \
  if (!wine.why.empty()) GTEST_SKIP() << wine.why

// quelt.exe under Wine, and the Linux build, in a folder with these settings and input.
result onwindows(const folder &dir, const std::vector<std::string> &env, int in = -1, bool x = true) {
  std::vector<std::string> all = wine.env(x);
  all.insert(all.end(), env.begin(), env.end());
  return run(wine.wine, dir, all, in, {QUELT_EXE});
}
result onlinux(const folder &dir, const std::vector<std::string> &env, int in = -1) {
  return run(QUELT_BIN, dir, env, in);
}

void put(const std::string &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The DLLs quelt.exe imports are Windows' own: it carries every library it uses.
TEST(Windows, NeedsNoDllButWindowsOwn) {
  std::string objdump = program("x86_64-w64-mingw32-objdump");
  if (objdump.empty()) GTEST_SKIP() << "no x86_64-w64-mingw32-objdump (Debian: binutils-mingw-w64-x86-64)";
  if (access(QUELT_EXE, R_OK) != 0) GTEST_SKIP() << "there is no " QUELT_EXE " (scripts/windows makes it)";
  std::istringstream said(shell(objdump + " -p " QUELT_EXE));
  const std::set<std::string> own = {"KERNEL32.dll", "msvcrt.dll", "WINMM.dll", "USER32.dll", "GDI32.dll"};
  std::set<std::string> dlls;
  for (std::string line; std::getline(said, line);)
    if (auto at = line.find("DLL Name: "); at != std::string::npos) dlls.insert(line.substr(at + 10));
  EXPECT_TRUE(dlls.count("KERNEL32.dll"));
  for (auto &d : dlls) EXPECT_TRUE(own.count(d)) << d << " is not one of Windows' own DLLs";
}

// The last frame of a headless run of N frames, and every frame of one, as the Linux build
// records them: the same bytes.
TEST(Windows, FramesAreTheLinuxBuilds) {
  NEED_WINE();
  const struct {
    long frames;
    const char *record;
  } cases[] = {{1, "last.png"}, {100, "last.png"}, {700, "last.png"}, {100, "run.gif"}};
  for (auto &c : cases) {
    folder w, l;
    std::vector<std::string> env = {
        "QUELT_DISPLAY=none", "QUELT_FRAMES=" + std::to_string(c.frames), std::string("QUELT_RECORD=") + c.record};
    result rw = onwindows(w, env), rl = onlinux(l, env);
    ASSERT_EQ(rl.status, 0) << rl.err;
    EXPECT_EQ(rw.status, 0) << c.frames << " frames: " << rw.err;
    std::string want = slurp(l / c.record);
    ASSERT_FALSE(want.empty());
    EXPECT_TRUE(slurp(w / c.record) == want) << c.record << " of " << c.frames << " frames differs";
    EXPECT_EQ(w.names(), l.names()) << "no part file is left";
  }
  folder w;  // the recording holds every frame drawn
  onwindows(w, {"QUELT_DISPLAY=none", "QUELT_FRAMES=100", "QUELT_RECORD=run.gif"});
  std::string why;
  EXPECT_EQ(readgif(w / "run.gif", why).size(), 100u) << why;
}

// A run ends at its key with the credit line, as the Linux build writes it to a pipe (a line
// feed, no carriage return), and status 0; bytes after the key stay where they were.
TEST(Windows, CreditLineAndExitStatus) {
  NEED_WINE();
  {  // QUELT_FRAMES=0: the key is there before the first frame
    folder dir;
    result r = onwindows(dir, {"QUELT_DISPLAY=none", "QUELT_FRAMES=0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, credit);
    EXPECT_EQ(r.err, builtinnotice);
  }
  {  // a key on a pipe, at the real pace: the one byte taken, the rest left in the pipe
    folder dir;
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    ASSERT_EQ(write(fds[1], "xyz", 3), 3);
    close(fds[1]);
    result r = onwindows(dir, {"QUELT_DISPLAY=none"}, fds[0]);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, credit);
    char rest[8] = {};
    EXPECT_EQ(read(fds[0], rest, sizeof rest), 2);
    EXPECT_STREQ(rest, "yz");
    close(fds[0]);
  }
  {  // a key in a file: read from where the file stood, one byte
    folder dir;
    put(dir / "keys", "abc");
    int fd = open((dir / "keys").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    result r = onwindows(dir, {"QUELT_DISPLAY=none"}, fd);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, credit);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 1);
    close(fd);
  }
}

// Every kind of picture the reader takes shows the same first frame as on Linux, colours of 16,
// 24 or 32 bits made the same table.
TEST(Windows, PicturesOfEachKind) {
  NEED_WINE();
  for (const char *picture :
       {"magick40.bmp", "magick124.bmp", "pillow16.bmp", "magick1.bmp", "made2.bmp", "magick4.bmp", "magick-rle8.bmp",
        "made-rle4.bmp", "magick-os2.bmp", "magick565.bmp", "magick24.bmp", "magick32a.bmp", "photo24.bmp"}) {
    folder w, l;
    std::filesystem::copy_file(std::string(FIXTURES "/") + picture, w / "quelt.bmp");
    std::filesystem::copy_file(std::string(FIXTURES "/") + picture, l / "quelt.bmp");
    std::vector<std::string> env = {"QUELT_DISPLAY=none", "QUELT_FRAMES=1", "QUELT_RECORD=first.png"};
    result rw = onwindows(w, env), rl = onlinux(l, env);
    ASSERT_EQ(rl.status, 0) << picture << ": " << rl.err;
    EXPECT_EQ(rw.status, 0) << picture;
    EXPECT_EQ(rw.err, rl.err) << picture;  // nothing, or that its colours were made a table
    EXPECT_EQ(rw.out, credit) << picture;
    EXPECT_TRUE(slurp(w / "first.png") == slurp(l / "first.png")) << picture << ": the first frame differs";
  }
}

// What cannot be used is refused before anything happens: one line on standard error, status
// 2, nothing on standard output and nothing left in the folder. The line is the Linux build's,
// but where the systems differ (the displays there are, ffmpeg.exe).
TEST(Windows, Refusals) {
  NEED_WINE();
  const struct {
    const char *what;
    std::vector<std::string> env;
    void (*make)(const folder &);
    const char *says;  // null: what the Linux build says
  } cases[] = {
      {"a display there is not",
       {"QUELT_DISPLAY=terminal"},
       nullptr,
       "quelt: QUELT_DISPLAY=terminal is not a display; use fullscreen, window or none\n"},
      {"a count that is not one", {"QUELT_FRAMES=ten"}, nullptr, nullptr},
      {"a misspelt setting", {"QUELT_FRAME=10"}, nullptr, nullptr},
      {"an unknown kind of recording", {"QUELT_RECORD=run.txt"}, nullptr, nullptr},
      {"a recording into no folder", {"QUELT_RECORD=gone/run.gif"}, nullptr, nullptr},
      {"a recording onto a folder",
       {"QUELT_RECORD=run.gif"},
       [](const folder &d) { mkdir((d / "run.gif").c_str(), 0755); },
       nullptr},
      {"a video with no ffmpeg.exe",
       {"QUELT_RECORD=run.mp4"},
       nullptr,
       "quelt: QUELT_RECORD=run.mp4: recording video needs ffmpeg.exe, which is not on PATH, or record a GIF or "
       "PNG frames instead\n"},
      {"a picture that is a folder", {}, [](const folder &d) { mkdir((d / "quelt.bmp").c_str(), 0755); }, nullptr},
      {"a picture that is empty", {}, [](const folder &d) { put(d / "quelt.bmp", ""); }, nullptr},
      {"a picture of another size",
       {},
       [](const folder &d) {
         std::string f = slurp(FIXTURES "/magick40.bmp");
         f[18] = char(128), f[19] = 0;  // 128 pixels wide, as its header says
         put(d / "quelt.bmp", f);
       },
       nullptr},
      {"a PNG as quelt.bmp",
       {},
       [](const folder &d) { put(d / "quelt.bmp", std::string("\x89PNG\r\n\x1a\n", 8) + "...."); },
       nullptr},
      {"a picture cut short",
       {},
       [](const folder &d) { put(d / "quelt.bmp", slurp(FIXTURES "/magick40.bmp").substr(0, 5000)); },
       nullptr},
  };
  for (auto &c : cases) {
    folder w, l;
    if (c.make) c.make(w), c.make(l);
    // headless unless named, and never longer than no frame: a run that is not refused ends at once
    std::vector<std::string> env = c.env;
    auto named = [&](const char *setting) {
      return std::any_of(env.begin(), env.end(), [&](auto &e) { return e.rfind(setting, 0) == 0; });
    };
    if (!named("QUELT_DISPLAY=")) env.push_back("QUELT_DISPLAY=none");
    if (!named("QUELT_FRAMES=")) env.push_back("QUELT_FRAMES=0");
    result rw = onwindows(w, env);
    std::string want = c.says ? c.says : onlinux(l, env).err;
    EXPECT_EQ(rw.status, 2) << c.what;
    EXPECT_EQ(rw.out, "") << c.what;
    EXPECT_EQ(rw.err, want) << c.what;
    EXPECT_EQ(rw.err.find('\n'), rw.err.size() - 1) << c.what << ": one line";
    EXPECT_EQ(rw.err.rfind("quelt: ", 0), 0u) << c.what;
    EXPECT_EQ(w.names(), l.names()) << c.what << ": nothing left behind";
  }
}

// On a console (Wine's, on a terminal: tmux here), a key ends the run as it is typed, with no
// echo and no Enter: a letter, and Esc, which Wine's console gives as a key with no character.
TEST(Windows, ConsoleKeysAsTyped) {
  NEED_WINE();
  if (program("tmux").empty()) GTEST_SKIP() << "tmux is not installed (scripts/setup installs it)";
  for (const char *key : {"q", "Escape"}) {
    folder dir;
    // a server of the test's own on a socket in its folder, never one left by another run
    std::string tmux = "tmux -S " + dir.path + "/tmux -f /dev/null ";
    std::string cmd = "cd " + dir.path + " && env -i PATH=/usr/bin:/bin HOME=" + dir.path;
    for (auto &e : wine.env()) cmd += " '" + e + "'";
    cmd += " QUELT_DISPLAY=none " + wine.wine + " " QUELT_EXE "; echo status=$?; sleep 60";
    shell(tmux + "new-session -d -x 120 -y 20 \"" + cmd + "\"");
    auto pane = [&] { return shell(tmux + "capture-pane -p"); };
    EXPECT_TRUE(waituntil([&] { return pane().find(builtinnotice) != std::string::npos; })) << pane();
    shell(tmux + "send-keys " + key);
    EXPECT_TRUE(waituntil([&] { return pane().find("status=") != std::string::npos; })) << key << ": " << pane();
    EXPECT_EQ(pane().substr(0, pane().find("\n\n")), builtinnotice + credit + "status=0") << key;
    shell(tmux + "kill-server");
  }
}

// Ctrl-C (Wine makes SIGINT the console's Ctrl-C) ends a run as SIGINT does on Linux: the
// recording finished with every frame so far and kept, one line that says so, and the status
// Windows gives a program Ctrl-C stopped (STATUS_CONTROL_C_EXIT, of which a Linux parent sees
// the low 8 bits).
TEST(Windows, CtrlCKeepsTheRecording) {
  NEED_WINE();
  folder dir;
  int keys[2];  // held open: no key, no end of input
  ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
  std::vector<std::string> env = wine.env();
  env.insert(env.end(), {"QUELT_DISPLAY=none", "QUELT_RECORD=run.gif"});
  std::string out = dir.path + ".out", err = dir.path + ".err";
  pid_t pid = start(wine.wine, dir, env, keys[0], out, err, {QUELT_EXE});
  auto part = [&] {
    for (auto &name : dir.names())
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) return dir / name;
    return std::string();
  };
  EXPECT_TRUE(waituntil([&] { return !part().empty() && gifimages(slurp(part())) >= 5; }));
  kill(pid, SIGINT);
  result r = finish(pid, out, err);
  close(keys[0]), close(keys[1]);
  EXPECT_EQ(r.status, 0x3A) << r.err;  // 0xC000013A
  std::string why;
  size_t frames = readgif(dir / "run.gif", why).size();
  EXPECT_GE(frames, 5u) << why;
  EXPECT_EQ(r.err, builtinnotice + "quelt: stopped (Ctrl-C); kept the " + std::to_string(frames) +
                       " frames recorded so far in run.gif\n");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"run.gif"});
}

// A video through ffmpeg.exe found on PATH (a stand-in, tests/windows/ffmpeg.cpp, since no
// real one is here): given the arguments the Linux build gives ffmpeg and the same frames, the
// file put in place whole; an encoder that fails is said in one line, and nothing is left.
TEST(Windows, VideoThroughFfmpegOnPath) {
  NEED_WINE();
  std::string standin = std::filesystem::path(QUELT_EXE).parent_path() / "tests/windows/ffmpeg.exe";
  if (access(standin.c_str(), R_OK) != 0) GTEST_SKIP() << "no " << standin << " (scripts/windows --tests makes it)";
  folder bin, linuxbin;
  std::filesystem::copy_file(standin, bin / "ffmpeg.exe");
  std::string winepath = "WINEPATH=Z:" + bin.path;
  std::replace(winepath.begin(), winepath.end(), '/', '\\');
  // the Linux build's, with a stand-in of its own that says and takes the same
  std::ofstream(linuxbin / "ffmpeg")
      << "#!/bin/sh\nfor a; do out=$a; printf '%s\\n' \"$a\" >&2; done\n"
         "cat > \"${out#file:}\"\n";
  chmod((linuxbin / "ffmpeg").c_str(), 0755);
  auto parts = [](const std::string &s) {  // the part file's name, which is new each time, as one name
    return std::regex_replace(s, std::regex("v\\.mkv\\.[A-Za-z0-9]{6}\\.part"), "v.mkv.PART");
  };
  std::vector<std::string> env = {"QUELT_DISPLAY=none", "QUELT_FRAMES=30", "QUELT_RECORD=v.mkv", winepath};
  folder w, l;
  result rw = onwindows(w, env);
  result rl = run(
      QUELT_BIN, l,
      {"QUELT_DISPLAY=none", "QUELT_FRAMES=30", "QUELT_RECORD=v.mkv", "PATH=" + linuxbin.path + ":/usr/bin:/bin"});
  ASSERT_EQ(rl.status, 0) << rl.err;
  EXPECT_EQ(rw.status, 0) << rw.err;
  EXPECT_NE(rl.err.find("\n-i\npipe:0\n"), std::string::npos) << rl.err;
  EXPECT_EQ(parts(rw.err), parts(rl.err)) << "the arguments ffmpeg is given";
  EXPECT_EQ(slurp(w / "v.mkv").size(), 30u * 320 * 200 * 3);
  EXPECT_TRUE(slurp(w / "v.mkv") == slurp(l / "v.mkv")) << "the frames ffmpeg is given";
  EXPECT_EQ(w.names(), std::vector<std::string>{"v.mkv"});
  const struct {
    const char *how, *why;
  } failures[] = {
      {"fail", "ffmpeg: Unknown encoder 'libx264'"},
      {"status", "ffmpeg ended with status 3"},
      {"full", "No space left on device"}};
  for (auto &f : failures) {
    folder dir;
    std::vector<std::string> with = env;
    with.push_back(std::string("STANDIN=") + f.how);
    result r = onwindows(dir, with);
    EXPECT_EQ(r.status, 2) << f.how;
    EXPECT_EQ(r.err, builtinnotice + "quelt: cannot write v.mkv: " + f.why + "; nothing was recorded\n") << f.how;
    EXPECT_TRUE(dir.names().empty()) << f.how;
  }
}

// With no display at all, though Wine tells of a screen: no window can be made, which the
// default and "window" say in one line; the headless display runs as ever.
TEST(Windows, WithoutADisplay) {
  NEED_WINE();
  folder dir;
  const std::string tail = "; set QUELT_DISPLAY=none to run it headless (QUELT_FRAMES and QUELT_RECORD say how long, "
                           "and where to record it)\n";
  result r = onwindows(dir, {"QUELT_FRAMES=0"}, -1, false);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("quelt: no display to show the demo on (no window can be made: ", 0), 0u) << r.err;
  EXPECT_TRUE(r.err.size() > tail.size() && r.err.compare(r.err.size() - tail.size(), tail.size(), tail) == 0) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  r = onwindows(dir, {"QUELT_DISPLAY=window", "QUELT_FRAMES=0"}, -1, false);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("quelt: QUELT_DISPLAY=window: cannot open a window: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  r = onwindows(dir, {"QUELT_DISPLAY=none", "QUELT_FRAMES=1"}, -1, false);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, credit);
}

// A path as Windows names it under Wine (Z: is /).
std::string windowspath(std::string p) {
  std::replace(p.begin(), p.end(), '/', '\\');
  return "Z:" + p;
}

// The window, as a user drives it with xdotool: the demo under way in it.
struct windowed {
  folder dir;
  std::string out = dir.path + ".out", err = dir.path + ".err";
  pid_t pid;
  std::string id;  // its X window
  explicit windowed(const std::vector<std::string> &env, const std::vector<std::string> &args = {QUELT_EXE}) {
    std::vector<std::string> all = wine.env();
    all.insert(all.end(), env.begin(), env.end());
    pid = start(wine.wine, dir, all, -1, out, err, args);
    id = sh("timeout 20 xdotool search --sync --name '^quelt$' | head -1");
    while (!id.empty() && id.back() == '\n') id.pop_back();
    if (!id.empty()) sh("xdotool windowfocus --sync " + id);
  }
  ~windowed() {
    if (pid > 0) kill(pid, SIGKILL), finish(pid, out, err);
  }
  static std::string sh(const std::string &cmd) { return shell("DISPLAY=" + wine.display + " " + cmd); }
  bool running() {
    siginfo_t info{};
    return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != pid;
  }
  result end() {
    result r = finish(pid, out, err);
    pid = -1;
    return r;
  }
};

// Where an X window is and how large, as the X server has it.
void geometry(const std::string &id, int &x, int &y, int &w, int &h) {
  std::string g = windowed::sh("xdotool getwindowgeometry --shell " + id);
  x = y = w = h = 0;
  if (const char *at = strstr(g.c_str(), "X=")) sscanf(at, "X=%d\nY=%d\nWIDTH=%d\nHEIGHT=%d", &x, &y, &w, &h);
}
// Its pixels (red, green, blue), and their size.
std::string grab(const std::string &id, int &w, int &h) {
  int x, y;
  geometry(id, x, y, w, h);
  char crop[64];
  snprintf(crop, sizeof crop, "%dx%d+%d+%d", w, h, x, y);
  return windowed::sh(std::string("import -window root -crop ") + crop + " -depth 8 rgb:-");
}

#define NEED_X() \
  NEED_WINE();   \
  if (wine.display.empty()) GTEST_SKIP() << "Xvfb could not start here"

// The colours the built-in picture's palette widens to.
std::set<uint32_t> palette() { return widenedtable(slurp(SOURCE_DIR "/assets/quelt.bmp")); }

// What share of the pixels are palette colours, and the box around those that are not black.
struct look {
  double inpalette = 0;
  int x = 0, y = 0, w = 0, h = 0;
};
look lookat(const std::string &rgb, int w, int h) {
  look l;
  if (w <= 0 || h <= 0 || rgb.size() != size_t(w) * h * 3) return l;
  static const std::vector<bool> colours = [] {  // by colour, for a look that is cheap per pixel
    std::vector<bool> by(1 << 24);
    for (uint32_t c : palette()) by[c] = true;
    return by;
  }();
  long in = 0, lit = 0;
  int x0 = w, x1 = -1, y0 = h, y1 = -1;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const auto *p = reinterpret_cast<const unsigned char *>(rgb.data()) + 3 * (size_t(y) * w + x);
      uint32_t c = uint32_t(p[0]) << 16 | p[1] << 8 | p[2];
      if (!c) continue;
      lit++;
      in += colours[c];
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
  if (lit) l = {double(in) / double(lit), x0, y0, x1 - x0 + 1, y1 - y0 + 1};
  return l;
}

// The picture at 4:3 in the window's middle, sharply scaled (most pixels palette colours, the
// others blends of two), filling its height or its width: "" once the window shows that, else
// what it showed last.
std::string showspicture(const std::string &id, int w, int h) {
  std::string seen;
  waituntil([&] {
    int gw = 0, gh = 0;
    std::string rgb = grab(id, gw, gh);
    look l = lookat(rgb, gw, gh);
    int pw = std::min(w, (h * 4 + 1) / 3), ph = std::min(h, (w * 3 + 2) / 4);
    if (gw == w && gh == h && l.inpalette > 0.6 && std::abs(l.w - pw) <= 1 && std::abs(l.h - ph) <= 1 &&
        std::abs(l.x - (w - pw) / 2) <= 1 && std::abs(l.y - (h - ph) / 2) <= 1)
      return seen.clear(), true;
    char said[200];
    snprintf(said, sizeof said, "a window of %d x %d, the picture %d x %d at %d, %d, %.0f %% palette colours", gw, gh,
             l.w, l.h, l.x, l.y, l.inpalette * 100);
    seen = said;
    return false;
  });
  return seen;
}

TEST(Windows, WindowShowsThePictureFullScreenResizedAndAKeyEndsIt) {
  NEED_X();
  windowed d({"QUELT_DISPLAY=window"});
  ASSERT_FALSE(d.id.empty()) << slurp(d.err);
  EXPECT_EQ(showspicture(d.id, 960, 720), "") << "three quarters of 1280 x 1024, at 4:3";
  d.sh("xdotool key alt+Return");
  EXPECT_EQ(showspicture(d.id, 1280, 1024), "") << "full screen";
  d.sh("xdotool key alt+Return");
  EXPECT_EQ(showspicture(d.id, 960, 720), "") << "the window again";
  d.sh("xdotool windowsize --sync " + d.id + " 1000 500");
  EXPECT_EQ(showspicture(d.id, 1000, 500), "") << "resized: black borders left and right";
  d.sh("xdotool windowmove --sync " + d.id + " 0 0 windowsize --sync " + d.id + " 700 1000");
  EXPECT_EQ(showspicture(d.id, 700, 1000), "") << "resized: black borders above and below";
  d.sh("xdotool key Print");
  EXPECT_TRUE(waituntil([&] { return slurp(d.err).find("quelt: saved quelt0001.png\n") != std::string::npos; }));
  for (const char *none : {"shift", "F11", "F12"}) d.sh(std::string("xdotool key ") + none);
  EXPECT_TRUE(d.running()) << "keys that are no keys for the demo";
  d.sh("xdotool key a");
  result r = d.end();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, credit);
  EXPECT_EQ(r.err, builtinnotice + "quelt: saved quelt0001.png\n");
  int xppu = 0, yppu = 0;
  frame f = readpng(d.dir / "quelt0001.png", &xppu, &yppu);
  EXPECT_EQ(f.pixels.size(), 64000u);
  EXPECT_EQ(xppu * 5, yppu * 6);
}

// Full screen is the default where a window can be made; closing the window is Esc.
TEST(Windows, FullScreenByDefaultAndClosingIsEsc) {
  NEED_X();
  windowed d({});
  ASSERT_FALSE(d.id.empty()) << slurp(d.err);
  EXPECT_EQ(showspicture(d.id, 1280, 1024), "");
#ifdef XCLOSE_BIN
  EXPECT_EQ(system(("DISPLAY=" + wine.display + " " XCLOSE_BIN " quelt").c_str()), 0);
#else
  d.sh("xdotool key Escape");
#endif
  result r = d.end();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, credit);
}

}  // namespace

namespace {

// quelt.scr, the screen saver, beside quelt.exe.
const std::string scr = std::string(QUELT_EXE).substr(0, std::string(QUELT_EXE).size() - 4) + ".scr";

#define NEED_SCR() \
  NEED_X();        \
  if (access(scr.c_str(), R_OK)) GTEST_SKIP() << "there is no " << scr << " (scripts/windows makes it)"

// /s: full screen until a key, or until the mouse moves more than a nudge.
TEST(Windows, ScreenSaverEndsAtAKeyOrTheMouse) {
  NEED_SCR();
  for (const char *input : {"key shift", "mousemove_relative 40 30"}) {
    windowed d({}, {scr, "/s"});
    ASSERT_FALSE(d.id.empty()) << slurp(d.err);
    bool mouse = !strncmp(input, "mouse", 5);
    if (mouse) d.sh("xdotool mousemove_relative 2 1");  // a nudge: the picture stays
    EXPECT_EQ(showspicture(d.id, 1280, 1024), "") << input;
    EXPECT_TRUE(d.running()) << input;
    d.sh(std::string("xdotool ") + input);
    result r = d.end();
    EXPECT_EQ(r.status, 0) << input << ": " << r.err;
    EXPECT_EQ(r.out, credit) << input;
  }
}

// /p HWND: a child of the window given, over its client area and following its size, ended
// as when the display goes once that window is destroyed. A handle that is none is refused.
TEST(Windows, ScreenSaverPreviewInTheWindowGiven) {
  NEED_SCR();
  std::string standin = std::filesystem::path(QUELT_EXE).parent_path() / "tests/windows/preview.exe";
  if (access(standin.c_str(), R_OK) != 0) GTEST_SKIP() << "no " << standin << " (scripts/windows --tests makes it)";
  folder dir;
  int line[2];
  ASSERT_EQ(pipe2(line, O_CLOEXEC), 0);
  std::vector<std::string> env = wine.env();
  std::string out = dir.path + ".out", err = dir.path + ".err";
  pid_t pid = start(wine.wine, dir, env, line[0], out, err, {standin, windowspath(scr)});
  close(line[0]);
  EXPECT_TRUE(waituntil([&] { return slurp(out).find("child 300 x 300\n") != std::string::npos; })) << slurp(out);
  EXPECT_NE(slurp(out).find("\nchild 400 x 300\n"), std::string::npos) << "over all of the window at first";
  // Wine 8 shows nothing that a process draws by GDI in a child of another process's window:
  // the picture itself is looked at only where Wine is newer.
  int major = 0;
  sscanf(shell(wine.wine + " --version 2>/dev/null").c_str(), "wine-%d", &major);
  if (major >= 9) {
    std::string id = windowed::sh("xdotool search --name '^quelt preview$' | head -1");
    EXPECT_EQ(showspicture(id.substr(0, id.find('\n')), 300, 300), "") << "the picture in the preview";
  }
  std::string handle = firstline(slurp(out));
  ASSERT_EQ(write(line[1], "\n", 1), 1);
  close(line[1]);
  result r = finish(pid, out, err);
  EXPECT_EQ(r.status, 0x3A) << r.err;  // as a closed display ends a run (0xC000013A)
  EXPECT_EQ(r.err, builtinnotice + "quelt: the preview window " + handle + " was destroyed\n");
  const struct {
    std::vector<std::string> args;
    std::string says;
  } refused[] = {
      {{"/p"}, "quelt: /p needs the preview window's handle in decimal, such as /p 1234\n"},
      {{"/p:12x"}, "quelt: /p needs the preview window's handle in decimal, such as /p 1234\n"},
      {{"/p", "99999999"}, "quelt: /p 99999999: there is no such window\n"},
  };
  for (auto &c : refused) {
    std::vector<std::string> args = {scr};
    args.insert(args.end(), c.args.begin(), c.args.end());
    result rr = run(wine.wine, dir, wine.env(), -1, args);
    EXPECT_EQ(rr.status, 2) << c.args[0];
    EXPECT_EQ(rr.err, c.says);
  }
}

// /c: a dialog that says there is nothing to set, and no run of the demo.
TEST(Windows, ScreenSaverSettingsSayThereAreNone) {
  NEED_SCR();
  windowed d({}, {scr, "/c"});
  ASSERT_FALSE(d.id.empty()) << "no dialog; " << slurp(d.err);
  EXPECT_TRUE(d.running());
  d.sh("xdotool key Return");
  result r = d.end();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// Started as the desktop starts it (the Start menu, Explorer), quelt.exe gets a console of its
// own, which it lets go: no console window stands behind the picture. Started from a console
// (cmd's), it keeps that console and its streams.
TEST(Windows, NoConsoleWindowFromTheDesktop) {
  NEED_X();
  {
    windowed d({}, {"start", "/wait", "/unix", QUELT_EXE});
    ASSERT_FALSE(d.id.empty()) << slurp(d.err);
    EXPECT_TRUE(waituntil([&] { return d.sh("xdotool search --class conhost").empty(); }))
        << "a console window: " << d.sh("xdotool search --class conhost getwindowname %@");
    d.sh("xdotool key a");
    result r = d.end();
    EXPECT_EQ(r.status, 0) << r.err;
  }
  folder dir;
  std::string inside = windowspath(QUELT_EXE) + " 2>said.txt";
  std::vector<std::string> env = wine.env();
  env.push_back("QUELT_FRAMES=0");
  result r = run(wine.wine, dir, env, -1, {"start", "/wait", "cmd", "/c", inside});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(dir / "said.txt"), builtinnotice) << "standard error, a file, kept from cmd's console";
}

}  // namespace

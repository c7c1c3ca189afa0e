// windows_test.cpp - quelt.exe, the Windows build (scripts/windows), under Wine with an Xvfb of
// its own: its frames byte for byte the Linux build's, its credit line and exit statuses, the
// pictures it reads and the settings it refuses, and the DLLs it needs. Skipped, with a line
// that says why, where quelt.exe is not built or Wine cannot start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "run.h"

namespace {

const std::string credit = "quelt - a turning, zooming, rippling picture. Thanks for watching.\n";
const std::string builtinnotice = "quelt: no quelt.bmp in this folder; showing the built-in picture\n";

std::string firstline(const std::string &s) { return s.substr(0, s.find('\n')); }

// The suite's Wine: a prefix of its own in the build folder, made on first use and kept for the
// next run; an Xvfb of its own (no desktop left behind without a display); and the prefix's
// wineserver ended after the last test.
struct {
  std::string wine, wineserver;
  std::string display;  // the Xvfb's (empty: none could start; the runs here show nothing)
  pid_t xvfb = -1;
  std::string why;  // why the suite is skipped (empty: it is not)
  std::vector<std::string> env() const {
    return {"WINEPREFIX=" WINE_PREFIX, "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml=", "DISPLAY=" + display};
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
    wine.display = startx("640x480x24", wine.xvfb);
    std::filesystem::create_directories(std::filesystem::path(WINE_PREFIX).parent_path());
    folder dir;
    result r = run(wine.wine, dir, wine.env(), -1, {"cmd", "/c", "exit", "0"});
    if (r.status != 0) wine.why = "Wine cannot start in " WINE_PREFIX ": " + firstline(r.err);
  }
  void TearDown() override {
    if (!wine.wineserver.empty()) {
      folder dir;
      run(wine.wineserver, dir, wine.env(), -1, {"-k"});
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
result onwindows(const folder &dir, const std::vector<std::string> &env, int in = -1) {
  std::vector<std::string> all = wine.env();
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

// Every kind of picture the reader takes shows the same first frame as on Linux.
TEST(Windows, PicturesOfEachKind) {
  NEED_WINE();
  for (const char *picture :
       {"magick40.bmp", "magick124.bmp", "pillow16.bmp", "magick1.bmp", "made2.bmp", "magick4.bmp", "magick-rle8.bmp",
        "made-rle4.bmp", "magick-os2.bmp"}) {
    folder w, l;
    std::filesystem::copy_file(std::string(FIXTURES "/") + picture, w / "quelt.bmp");
    std::filesystem::copy_file(std::string(FIXTURES "/") + picture, l / "quelt.bmp");
    std::vector<std::string> env = {"QUELT_DISPLAY=none", "QUELT_FRAMES=1", "QUELT_RECORD=first.png"};
    result rw = onwindows(w, env), rl = onlinux(l, env);
    ASSERT_EQ(rl.status, 0) << picture << ": " << rl.err;
    EXPECT_EQ(rw.status, 0) << picture;
    EXPECT_EQ(rw.err, "") << picture;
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
       {"QUELT_DISPLAY=window"},
       nullptr,
       "quelt: QUELT_DISPLAY=window is not a display; use none\n"},
      {"no display named",
       {},
       nullptr,
       "quelt: no display to show the demo on; set QUELT_DISPLAY=none to run it headless (QUELT_FRAMES and "
       "QUELT_RECORD say how long, and where to record it)\n"},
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
    if (!named("QUELT_DISPLAY=") && std::string(c.what) != "no display named") env.push_back("QUELT_DISPLAY=none");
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

}  // namespace

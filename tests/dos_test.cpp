// dos_test.cpp - QUELT.COM in DOSBox, headless: its frames against the Linux build's, its
// exit statuses and output, its sine tables. Skipped where dosbox is not installed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "device/dos/names.h"
#include "quelt.h"
#include "run.h"

namespace {

// A program on PATH; empty when it is not there.
std::string onpath(const std::string &name) {
  const char *path = getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  for (size_t at = 0;;) {
    size_t end = p.find(':', at);
    std::string file = p.substr(at, end == std::string::npos ? end : end - at) + "/" + name;
    if (access(file.c_str(), X_OK) == 0) return file;
    if (end == std::string::npos) return "";
    at = end + 1;
  }
}

std::string dosbox() { return onpath("dosbox"); }

#define NEED_DOSBOX() \
  if (dosbox().empty()) GTEST_SKIP() << "dosbox is not installed (scripts/setup installs it)"

void put(const std::string &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// One run of a DOS program in the autoexec: its environment, its output and errorlevel files.
struct dosrun {
  std::vector<std::string> env;  // NAME=VALUE, set for this run and cleared after it
  std::string program;           // in C:\ (the root)
  std::string before;            // a command before it
  std::string cd;                // the folder it runs in, from the root (empty: the root)
  dosrun(std::vector<std::string> env = {}, std::string program = "QUELT", std::string before = "", std::string cd = "")
      : env(std::move(env)), program(std::move(program)), before(std::move(before)), cd(std::move(cd)) {}
};

struct dosresult {
  int errorlevel = -1;
  std::string out;  // standard output, redirected to a file
};

// DOSBox at full speed with c as drive C:, running the runs in turn, then exiting; its pid.
// Headless unless a display is given in env.
pid_t startdos(const folder &dir, const std::vector<dosrun> &runs, std::vector<std::string> env = {}) {
  std::string
      conf = "[sdl]\noutput=surface\n[dosbox]\nmachine=svga_s3\nmemsize=16\n[cpu]\ncore=dynamic\ncycles=max\n"
             "[mixer]\nnosound=true\n[sblaster]\nsbtype=none\n[gus]\ngus=false\n[speaker]\npcspeaker=false\n"
             "tandy=off\ndisney=false\n[midi]\nmpu401=none\n[dos]\nems=false\n[autoexec]\n"
             "mount c " +
             dir / "c" + "\nc:\n";
  for (size_t n = 0; n < runs.size(); n++) {
    std::string k = std::to_string(n);
    for (auto &e : runs[n].env) conf += "set " + e + "\n";
    if (!runs[n].cd.empty()) conf += "cd " + runs[n].cd + "\n";
    if (!runs[n].before.empty()) conf += runs[n].before + "\n";
    // the shell opens a redirection even when the if fails: the first line is the errorlevel
    conf += "C:\\" + runs[n].program + " > C:\\OUT" + k + ".TXT\n";
    conf += "if errorlevel 2 echo 2 >> C:\\RC" + k + ".TXT\n";
    conf += "if errorlevel 1 echo 1 >> C:\\RC" + k + ".TXT\n";
    conf += "echo 0 >> C:\\RC" + k + ".TXT\n";
    if (!runs[n].cd.empty()) conf += "cd \\\n";
    for (auto &e : runs[n].env) conf += "set " + e.substr(0, e.find('=') + 1) + "\n";
  }
  conf += "exit\n";
  put(dir / "run.conf", conf);
  env.push_back("HOME=" + dir.path);
  if (env.size() == 1) env.insert(env.end(), {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
  std::string log = dir / "dosbox.log";
  return start(dosbox(), dir, env, -1, log, log + ".err", {"-conf", dir / "run.conf"});
}

// Whether DOSBox ended within the time; killed if not, unless only asked.
bool finished(pid_t pid, int seconds, bool killing = true) {
  int status = 0;
  for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; waited++) {
    if (waited == seconds * 10) {
      if (!killing) return false;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return false;
    }
    usleep(100000);
  }
  return true;
}

// What each run left: its errorlevel and standard output.
std::vector<dosresult> results(const folder &dir, size_t runs) {
  std::vector<dosresult> results;
  for (size_t n = 0; n < runs; n++) {
    std::string k = std::to_string(n);
    dosresult r;
    std::string rc = slurp(dir / "c/RC" + k + ".TXT");
    if (!rc.empty() && rc[0] >= '0' && rc[0] <= '9') r.errorlevel = rc[0] - '0';
    r.out = slurp(dir / "c/OUT" + k + ".TXT");
    results.push_back(r);
  }
  return results;
}

// The runs in a headless DOSBox, with room for a loaded machine: they take seconds.
std::vector<dosresult> rundos(const folder &dir, const std::vector<dosrun> &runs, int seconds = 180) {
  if (!finished(startdos(dir, runs), seconds)) ADD_FAILURE() << "DOSBox did not finish in " << seconds << " seconds";
  return results(dir, runs.size());
}

// A folder with QUELT.COM (and the test's programs) on its drive C:.
void prepare(const folder &dir) {
  std::filesystem::create_directory(dir / "c");
  for (const char *name : {"QUELT.COM", "QTABLES.COM"})
    std::filesystem::copy_file(std::string(DOS_DIR) + "/" + name, dir / "c" + "/" + name);
}

// An 8-bit BMP of 320 x 200 as QUELT_RECORD writes it on DOS; pixels empty when it is not one.
frame readbmp(const std::string &path) {
  std::string s = slurp(path);
  frame f;
  auto u32 = [&](size_t at) {
    return uint32_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8 | uint8_t(s[at + 2]) << 16 | uint8_t(s[at + 3]) << 24);
  };
  if (s.size() != 14 + 40 + 1024 + 64000 || s.compare(0, 2, "BM") != 0 || u32(10) != 1078 || u32(18) != 320 ||
      u32(22) != 200 || uint8_t(s[28]) != 8)
    return f;
  for (int n = 0; n < 256; n++)
    for (int k = 2; k >= 0; k--) f.colours.push_back(uint8_t(s[54 + 4 * n + k]));
  f.pixels.resize(64000);
  for (int row = 0; row < 200; row++) memcpy(f.pixels.data() + row * 320, s.data() + 1078 + (199 - row) * 320, 320);
  return f;
}

const std::string credit = "quelt - a turning, zooming, rippling picture. Thanks for watching.\r\n";

// Frames 1, 100 and 300 on DOS are the Linux build's, pixels and colours, with the picture
// (none: the built-in one): one DOSBox run for the three frames.
void expectlinuxframes(const std::string &picture) {
  folder dir, linux;
  prepare(dir);
  if (!picture.empty()) {
    std::filesystem::copy_file(std::string(FIXTURES) + "/" + picture, dir / "c/QUELT.BMP");
    std::filesystem::copy_file(std::string(FIXTURES) + "/" + picture, linux / "quelt.bmp");
  }
  const long frames[] = {1, 100, 300};
  std::vector<dosrun> runs;
  for (long n : frames)
    runs.push_back({{"QUELT_FRAMES=" + std::to_string(n), "QUELT_RECORD=F" + std::to_string(n) + ".BMP"}});
  auto got = rundos(dir, runs);
  for (size_t k = 0; k < 3; k++) {
    std::string n = std::to_string(frames[k]);
    SCOPED_TRACE("frame " + n);
    EXPECT_EQ(got[k].errorlevel, 0);
    EXPECT_EQ(got[k].out, credit);
    auto r = run(QUELT_BIN, linux, {"QUELT_DISPLAY=none", "QUELT_FRAMES=" + n, "QUELT_RECORD=f.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    frame want = readpng(linux / "f.png"), dos = readbmp(dir / "c/F" + n + ".BMP");
    ASSERT_FALSE(dos.pixels.empty()) << "no BMP of 320 x 200 with 8 bits per pixel";
    EXPECT_TRUE(dos.pixels == want.pixels);
    EXPECT_TRUE(dos.colours == want.colours);
    EXPECT_FALSE(std::filesystem::exists(dir / "c/F" + n + ".$$$"));
  }
}

TEST(DOS, FramesOfTheBuiltinPictureEqualTheLinuxBuilds) {
  NEED_DOSBOX();
  expectlinuxframes("");
}

TEST(DOS, FramesOfAPictureFileEqualTheLinuxBuilds) {
  NEED_DOSBOX();
  expectlinuxframes("magick40.bmp");
}

// Every kind of BMP the reader takes is read on DOS as on Linux: frame 1 is the same. Those of
// 16, 24 and 32 bits a pixel get the same palette, the photograph's reduced from 13,339 colours.
TEST(DOS, PicturesOfEveryKindAreReadAsOnLinux) {
  NEED_DOSBOX();
  const char *pictures[] = {
      "magick-rle8.bmp", "made-rle4.bmp", "magick4.bmp",  "magick1.bmp",   "magick-os2.bmp", "made2.bmp",
      "pillow16.bmp",    "magick124.bmp", "magick24.bmp", "magick565.bmp", "magick32a.bmp",  "photo24.bmp"};
  folder dir;
  prepare(dir);
  std::vector<dosrun> runs;
  for (size_t k = 0; k < std::size(pictures); k++) {
    std::string name = std::string("P") + std::to_string(k);  // not "P" + ...: GCC 12 warns -Wrestrict on it
    std::filesystem::copy_file(std::string(FIXTURES) + "/" + pictures[k], dir / "c/" + name + ".IN");
    runs.push_back(
        {{"QUELT_FRAMES=1", "QUELT_RECORD=" + name + ".BMP"}, "QUELT", "copy " + name + ".IN QUELT.BMP > NUL"});
  }
  auto got = rundos(dir, runs);
  for (size_t k = 0; k < std::size(pictures); k++) {
    SCOPED_TRACE(pictures[k]);
    folder linux;
    std::filesystem::copy_file(std::string(FIXTURES) + "/" + pictures[k], linux / "quelt.bmp");
    auto r = run(QUELT_BIN, linux, {"QUELT_DISPLAY=none", "QUELT_FRAMES=1", "QUELT_RECORD=f.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(got[k].errorlevel, 0);
    frame want = readpng(linux / "f.png"), dos = readbmp(dir / "c/P" + std::to_string(k) + ".BMP");
    EXPECT_TRUE(dos.pixels == want.pixels);
    EXPECT_TRUE(dos.colours == want.colours);
  }
}

// A normal end: the credit line on standard output, CR LF, errorlevel 0; nothing is recorded
// when no frame was drawn.
TEST(DOS, CreditLineAndErrorlevelZero) {
  NEED_DOSBOX();
  folder dir;
  prepare(dir);
  auto got = rundos(dir, {{{"QUELT_FRAMES=0"}}, {{"QUELT_FRAMES=0", "QUELT_RECORD=NONE.BMP"}}});
  for (auto &r : got) {
    EXPECT_EQ(r.errorlevel, 0);
    EXPECT_EQ(r.out, credit);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "c/NONE.BMP"));
  EXPECT_FALSE(std::filesystem::exists(dir / "c/NONE.$$$"));
}

// A picture or a setting that cannot be used: errorlevel 2, no credit line, nothing recorded.
TEST(DOS, RefusalsEndWithErrorlevelTwo) {
  NEED_DOSBOX();
  std::string wrongsize(1078 + 16384, '\0');
  wrongsize.replace(0, 2, "BM");
  wrongsize[14] = 40, wrongsize[18] = 100, wrongsize[22] = 64, wrongsize[28] = 8;  // 100 x 64
  const struct {
    const char *what;
    std::string picture;  // QUELT.BMP's bytes (none when empty; a folder when "/")
    std::vector<std::string> env;
  } cases[] = {
      {"a folder", "/", {}},
      {"a picture too short", std::string(100, 'x'), {"QUELT_RECORD=NO.BMP", "QUELT_FRAMES=5"}},
      {"a picture of the wrong size", wrongsize, {}},
      {"frames not a number", "", {"QUELT_FRAMES=12x"}},
      {"frames negative", "", {"QUELT_FRAMES=-1"}},
      {"a recording not a BMP", "", {"QUELT_RECORD=RUN.GIF"}},
      {"a misspelt setting", "", {"QUELT_FRAME=3"}},
  };
  for (auto &t : cases) {
    SCOPED_TRACE(t.what);
    folder dir;
    prepare(dir);
    if (t.picture == "/") std::filesystem::create_directory(dir / "c/QUELT.BMP");
    else if (!t.picture.empty()) put(dir / "c/QUELT.BMP", t.picture);
    auto got = rundos(dir, {{t.env}});
    EXPECT_EQ(got[0].errorlevel, 2);
    EXPECT_EQ(got[0].out, "");
    EXPECT_FALSE(std::filesystem::exists(dir / "c/NO.BMP"));
    EXPECT_FALSE(std::filesystem::exists(dir / "c/NO.$$$"));
  }
}

// The names DOS takes for its devices, in any folder and case, with any extension; and names
// like theirs that are files.
TEST(DOS, DeviceNamesAreKnownInEverySpelling) {
  const struct {
    const char *name, *device;  // device null: a file
  } cases[] = {
      {"CON.BMP", "CON"},
      {"con", "CON"},
      {"Nul.Bmp", "NUL"},
      {"C:\\GAMES\\AUX.BMP", "AUX"},
      {"c:prn.txt", "PRN"},
      {"./COM1.BMP", "COM1"},
      {"COM2", "COM2"},
      {"com3.$$$", "COM3"},
      {"..\\COM4.BMP", "COM4"},
      {"LPT1.BMP", "LPT1"},
      {"D:/SHOTS/lpt2", "LPT2"},
      {"LPT3.BMP", "LPT3"},
      {"CON .BMP", "CON"},
      {"CON:", "CON"},
      {"SHOT.BMP", nullptr},
      {"CONX.BMP", nullptr},
      {"XCON.BMP", nullptr},
      {"CO.BMP", nullptr},
      {"COM5.BMP", nullptr},
      {"COM0.BMP", nullptr},
      {"LPT4.BMP", nullptr},
      {"LPT.BMP", nullptr},
      {"NULL.BMP", nullptr},
      {"CON\\SHOT.BMP", nullptr},
      {"C:CONSOLE.BMP", nullptr},
      {"AUX1.BMP", nullptr},
      {"", nullptr},
  };
  for (auto &t : cases) {
    SCOPED_TRACE(t.name);
    EXPECT_STREQ(dosdevice(t.name), t.device);
  }
}

// Where DOS gives no full name of its own, quelt makes it as DOS does (the names here are those
// DOSBox gives, int 21h 60h): the drive, the folders from the root, each name in capitals and cut
// to 8 + 3 characters; none above the root or past the room for it.
TEST(DOS, FullNamesAreMadeAsDOSMakesThem) {
  const struct {
    const char *path, *cwd, *full;  // on drive C: unless the path names one; full null: none
  } cases[] = {
      {"QUELT.BMP", "", "C:\\QUELT.BMP"},
      {"./quelt.bmp", "", "C:\\QUELT.BMP"},
      {".\\QUELT.BMP", "", "C:\\QUELT.BMP"},
      {"C:QUELT.BMP", "", "C:\\QUELT.BMP"},
      {"c:/sub/../quelt.bmp", "", "C:\\QUELT.BMP"},
      {"QUELT.BMP", "SUB", "C:\\SUB\\QUELT.BMP"},
      {"C:QUELT.BMP", "SUB", "C:\\SUB\\QUELT.BMP"},
      {"C:\\QUELT.BMP", "SUB", "C:\\QUELT.BMP"},
      {"..\\SUB\\.\\QUELT.BMP", "SUB", "C:\\SUB\\QUELT.BMP"},
      {"..\\SHOT.BMP", "GAMES\\OLD", "C:\\GAMES\\SHOT.BMP"},
      {"d:..\\shot.bmp", "GAMES\\OLD", "D:\\GAMES\\SHOT.BMP"},
      {"QUELTLONGNAME.BMPX", "SUB", "C:\\SUB\\QUELTLON.BMP"},
      {"QUELT .BMP", "SUB", "C:\\SUB\\QUELT.BMP"},
      {"NOSUCH\\X.BMP", "SUB", "C:\\SUB\\NOSUCH\\X.BMP"},
      {"SUB\\", "SUB", "C:\\SUB\\SUB"},
      {"\\\\", "SUB", "C:\\"},
      {"..", "SUB", "C:\\"},
      {"..\\QUELT.BMP", "", nullptr},
      {"..\\..\\QUELT.BMP", "SUB", nullptr},
      {"1:QUELT.BMP", "", nullptr},
  };
  for (auto &t : cases) {
    SCOPED_TRACE(std::string(t.path) + " from \\" + t.cwd);
    char out[128];
    bool made = dosfullname(out, sizeof out, t.path, dosdrive(t.path, 'C'), t.cwd);
    EXPECT_EQ(made, t.full != nullptr);
    if (made && t.full) {
      EXPECT_STREQ(out, t.full);
    }
  }
  std::string deep = "\\";
  for (int n = 0; n < 15; n++) deep += "ABCDEFGH\\";
  char out[128], small[12];
  EXPECT_FALSE(dosfullname(out, sizeof out, (deep + "QUELT.BMP").c_str(), 'C', ""));
  EXPECT_FALSE(dosfullname(small, sizeof small, "QUELT.BMP", 'C', ""));
}

// A device as the recording (DOS takes the name as the device in any folder and with any
// extension) is refused at start: errorlevel 2, nothing on standard output, nothing on the
// disk. Had the demo started, it would wait for a key: there is no QUELT_FRAMES.
TEST(DOS, ADeviceAsTheRecordingIsRefusedAtStart) {
  NEED_DOSBOX();
  const char *names[] = {
      "CON.BMP",     "nul.bmp", "C:\\SUB\\Aux.Bmp", "prn",         "COM1.BMP", "c:com2.txt", "COM3.BMP",
      ".\\com4.bmp", "LPT1",    "lpt2.bmp",         "SUB/LPT3.BMP"};
  folder dir;
  prepare(dir);
  std::filesystem::create_directory(dir / "c/SUB");
  std::vector<dosrun> runs;
  for (const char *name : names) runs.push_back({{std::string("QUELT_RECORD=") + name}});
  auto got = rundos(dir, runs, 60);  // refusals take a moment each
  for (size_t k = 0; k < std::size(names); k++) {
    SCOPED_TRACE(names[k]);
    EXPECT_EQ(got[k].errorlevel, 2);
    EXPECT_EQ(got[k].out, "");
  }
  for (auto &e : std::filesystem::recursive_directory_iterator(dir / "c")) {
    std::string name = e.path().filename();
    bool ours = name == "QUELT.COM" || name == "QTABLES.COM" || name == "SUB" ||
                ((name.starts_with("OUT") || name.starts_with("RC")) && name.ends_with(".TXT"));
    EXPECT_TRUE(ours) << name << " was written";
  }
}

// A recording named as the picture being shown, in any spelling that reaches it, is refused at
// start: the picture stays as it was (had the demo started, it would wait for a key: there is no
// QUELT_FRAMES). The same name in another folder is another file, and is recorded.
TEST(DOS, ARecordingOverThePictureShownIsRefused) {
  NEED_DOSBOX();
  folder dir;
  prepare(dir);
  std::string picture = slurp(std::string(FIXTURES) + "/magick40.bmp");
  for (const char *sub : {"SUB", "TWO"}) std::filesystem::create_directory(dir / "c/" + sub);
  for (const char *at : {"QUELT.BMP", "SUB/QUELT.BMP", "TWO/QUELT.BMP"}) put(dir / "c/" + at, picture);
  const struct {
    const char *cd, *name;  // the folder it runs in, the recording
  } refused[] = {
      {"", "QUELT.BMP"},
      {"", "quelt.bmp"},
      {"", "./QUELT.BMP"},
      {"", ".\\quelt.bmp"},
      {"", "C:QUELT.BMP"},
      {"", "C:\\QUELT.BMP"},
      {"", "c:/sub/../Quelt.Bmp"},
      {"SUB", "QUELT.BMP"},
      {"SUB", "C:quelt.bmp"},
      {"SUB", "..\\SUB\\QUELT.BMP"},
      {"SUB", "C:\\SUB\\QUELT.BMP"},
  };
  std::vector<dosrun> runs;
  for (auto &t : refused) runs.push_back({{std::string("QUELT_RECORD=") + t.name}, "QUELT", "", t.cd});
  // the same name in another folder than the picture shown's: C:\TWO's from C:\, C:\'s from C:\SUB
  runs.push_back({{"QUELT_FRAMES=1", "QUELT_RECORD=TWO\\QUELT.BMP"}});
  runs.push_back({{"QUELT_FRAMES=1", "QUELT_RECORD=..\\QUELT.BMP"}, "QUELT", "", "SUB"});
  auto got = rundos(dir, runs, 60);  // refusals and two frames
  for (size_t k = 0; k < std::size(refused); k++) {
    SCOPED_TRACE(std::string(refused[k].name) + " from \\" + refused[k].cd);
    EXPECT_EQ(got[k].errorlevel, 2);
    EXPECT_EQ(got[k].out, "");
  }
  for (size_t k = std::size(refused); k < runs.size(); k++) {
    SCOPED_TRACE(runs[k].env[1]);
    EXPECT_EQ(got[k].errorlevel, 0);
    EXPECT_EQ(got[k].out, credit);
  }
  EXPECT_TRUE(slurp(dir / "c/SUB/QUELT.BMP") == picture);
  EXPECT_FALSE(readbmp(dir / "c/TWO/QUELT.BMP").pixels.empty()) << "TWO\\QUELT.BMP was not recorded";
  EXPECT_FALSE(readbmp(dir / "c/QUELT.BMP").pixels.empty()) << "QUELT.BMP was not recorded from SUB";
  for (const char *part : {"QUELT.$$$", "SUB/QUELT.$$$", "TWO/QUELT.$$$"})
    EXPECT_FALSE(std::filesystem::exists(dir / "c/" + part)) << part;
}

// The tables made with the FPU's fsin and fcos are those of the C library on Linux.
TEST(DOS, SineTablesEqualTheLinuxOnes) {
  NEED_DOSBOX();
  folder dir;
  prepare(dir);
  auto got = rundos(dir, {{{}, "QTABLES"}});
  EXPECT_EQ(got[0].errorlevel, 0);
  maketables();
  std::string want(reinterpret_cast<const char *>(seno), 256);
  want.append(reinterpret_cast<const char *>(coseno), 256);
  EXPECT_TRUE(slurp(dir / "c/TABLES.BIN") == want);
}

// drawframe is the plain per-pixel map in every 8th frame state of a cycle, and follows the texture
// when it changes between frames, with its torus and (all memory taken first) without one.
TEST(DOS, DrawframeIsThePlainMapWithItsTorusAndWithout) {
  NEED_DOSBOX();
  folder dir;
  std::filesystem::create_directory(dir / "c");
  std::filesystem::copy_file(std::string(DOS_DIR) + "/QRENDER.COM", dir / "c/QRENDER.COM");
  auto got = rundos(dir, {{{}, "QRENDER"}, {{"HEAP=FULL"}, "QRENDER"}});
  for (size_t k = 0; k < 2; k++) {
    SCOPED_TRACE(k ? "without the torus" : "with the torus");
    EXPECT_EQ(got[k].errorlevel, 0);
    EXPECT_EQ(got[k].out, "drawframe is the plain map in 32 frame states and 5 textures\r\n");
  }
}

// In a DOSBox window under Xvfb the picture moves, and a key ends the demo as on Linux.
TEST(DOS, AnimatesInAWindowUntilAKey) {
  NEED_DOSBOX();
  pid_t xvfb = -1;
  std::string x = startx("1024x768x24", xvfb);
  if (x.empty()) GTEST_SKIP() << "Xvfb could not start here";
  struct ender {  // Xvfb, and DOSBox while it runs, ended however the test ends
    pid_t x, dos = -1;
    ~ender() {
      if (dos > 0) finished(dos, 0);
      kill(x, SIGTERM), waitpid(x, nullptr, 0);
    }
  } end{xvfb};
  folder dir;
  prepare(dir);
  pid_t pid = end.dos = startdos(dir, {{}}, {"DISPLAY=" + x, "SDL_AUDIODRIVER=dummy"});
  std::string on = "DISPLAY=" + x + " ";
  std::string id;  // asked again until the deadline: on a busy machine the first asks may fail
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       id.empty() && std::chrono::steady_clock::now() < until;) {
    id = shell(on + "timeout 5 xdotool search --sync --name DOSBox 2>/dev/null | head -1");
    while (!id.empty() && id.back() == '\n') id.pop_back();
    if (id.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(id.empty()) << "no DOSBox window";
  // the window until it shows the demo (more colours than text has), then until it moves on
  auto grab = [&] { return shell(on + "import -window " + id + " -depth 8 rgb:-"); };
  auto colourful = [](const std::string &rgb) {
    std::set<uint32_t> seen;
    for (size_t k = 0; k + 2 < rgb.size() && seen.size() <= 16; k += 3)
      seen.insert(uint8_t(rgb[k]) << 16 | uint8_t(rgb[k + 1]) << 8 | uint8_t(rgb[k + 2]));
    return seen.size() > 16;
  };
  std::string first, second;
  for (int n = 0; n < 200 && !colourful(first); n++) first = grab();
  for (int n = 0; n < 50 && (second == first || !colourful(second)); n++) second = grab();
  ASSERT_TRUE(colourful(first)) << "the demo was not shown";
  EXPECT_NE(first, second) << "the picture did not move";
  // DOSBox takes keys only once its window has settled after the mode switch: type again
  bool ended = false;
  for (int n = 0; n < 30 && !ended; n++) {
    shell(on + "xdotool windowfocus --sync " + id + " key space");
    ended = finished(pid, 1, false);
  }
  if (ended) end.dos = -1;
  EXPECT_TRUE(ended) << "a key did not end it";
  auto got = results(dir, 1);
  EXPECT_EQ(got[0].errorlevel, 0);
  EXPECT_EQ(got[0].out, credit);
}

std::string bochs() { return onpath("bochs"); }

#define NEED_BOCHS() \
  if (bochs().empty()) GTEST_SKIP() << "bochs is not installed (scripts/setup installs it)"

// QUELT.COM booted in Bochs with the least of DOS under it (tests/dos/boot.S): loaded at
// segment psp with memory to segment top, QUELT_FRAMES=frames (one character) and the string
// more (if any) in its environment. What it wrote to port 0xE9 and Bochs to its streams.
std::string bootdos(uint16_t psp, uint16_t top, char frames, const std::string &more = "") {
  folder dir;
  std::string img = slurp(std::string(DOS_DIR) + "/BOOT.IMG");
  img[506] = char(psp), img[507] = char(psp >> 8), img[508] = char(top), img[509] = char(top >> 8);
  size_t env = img.find(std::string("QUELT_FRAMES=3\0\0", 16));
  if (env >= 512 || (!more.empty() && img.compare(env + 15, more.size() + 2, std::string(more.size() + 2, '\0')))) {
    ADD_FAILURE() << "no QUELT_FRAMES=3 in the boot sector with room for " << more << " after it";
    return "";
  }
  img[env + 13] = frames;
  img.replace(env + 15, more.size(), more);  // the block ends with the two zeros that follow
  put(dir / "BOOT.IMG", img);
  put(dir / "bochsrc",
      "megs: 16\nromimage: file=/usr/share/bochs/BIOS-bochs-latest\n"
      "vgaromimage: file=/usr/share/vgabios/vgabios.bin\nfloppya: 1_44=" +
          dir / "BOOT.IMG" +
          ", status=inserted\nboot: floppy\ndisplay_library: sdl2\n"
          "port_e9_hack: enabled=1\nspeaker: enabled=0\n"
          "sound: waveoutdrv=dummy, waveindrv=dummy, midioutdrv=dummy\n"
          "log: /dev/null\npanic: action=fatal\nerror: action=report\ninfo: action=ignore\n");
  put(dir / "commands", "c\nquit\n");  // for its debugger: run, and when it stops, quit
  std::string out = dir / "out", err = dir / "err";
  pid_t pid = start(bochs(), dir, {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"}, -1, out, err,
                    {"-q", "-f", dir / "bochsrc", "-rc", dir / "commands"});
  if (!finished(pid, 120)) ADD_FAILURE() << "Bochs did not finish in two minutes";
  return slurp(out) + slurp(err);
}

bool nosdl(const std::string &said) { return said.find("display library 'sdl2' not available") != std::string::npos; }

// DOSBox does not hold real mode to its 64 KB segment limits, Bochs does as a CPU does: booted
// with the least of DOS under it (loaded at a given segment, memory to a given one), QUELT.COM
// draws three frames and ends normally there, with no #GP or #SS on the way, or refuses to
// start where it cannot. Its notice waits for the text mode: the console is the screen.
TEST(DOS, UnrealModeHoldsWhereSegmentLimitsAreChecked) {
  NEED_BOCHS();
  const std::string ends = "quelt - a turning, zooming, rippling picture. Thanks for watching.\r\nexit 0\n";
  const struct {
    uint16_t psp, top;  // where DOS put it, the end of its memory
    char frames;        // QUELT_FRAMES, one character
    std::string says;
  } cases[] = {
      {0x1000, 0x9000, '3',
       "<graphics><text>quelt: no quelt.bmp in this folder; showing the built-in picture\r\n" + ends},
      {0x2800, 0x9000, '3', ends},  // the move to 0x3000 overlaps where it was
      {0x3000, 0x4800, '3', ends},  // no move, and the least memory
      {0x3001, 0x9000, '3', "quelt: DOS loaded quelt too high in memory; it needs to start below 192 KB\r\nexit 2\n"},
      {0x1000, 0x47FF, '3', "quelt: not enough memory; quelt needs 288 KB of conventional memory\r\nexit 2\n"},
      {0x1000, 0x9000, '-',
       "quelt: QUELT_FRAMES=- is not a number of frames; give a whole number such as 700\r\nexit 2\n"},
  };
  for (auto &t : cases) {
    SCOPED_TRACE("PSP at " + std::to_string(t.psp) + ", memory to " + std::to_string(t.top));
    std::string said = bootdos(t.psp, t.top, t.frames);
    if (nosdl(said)) GTEST_SKIP() << "Bochs has no SDL display here (scripts/setup installs bochs-sdl)";
    EXPECT_NE(said.find(t.says), std::string::npos) << said.substr(said.size() > 2000 ? said.size() - 2000 : 0);
    EXPECT_EQ(said.find("a segment limit was exceeded"), std::string::npos);
    if (t.says.find("exit 2") != std::string::npos) {  // refused before the screen is touched
      EXPECT_EQ(said.find("<graphics>"), std::string::npos);
    }
  }
}

// A device's refusal names it, on the one line the console shows (Bochs, the least of DOS), and
// comes before the graphics mode. A name like a device's that is a file's goes on to be opened,
// which that DOS refuses for every file.
TEST(DOS, ADeviceAsTheRecordingIsNamedInItsRefusal) {
  NEED_BOCHS();
  const std::string device = " not a file; name a file such as SHOT.BMP\r\nexit 2\n";
  const struct {
    const char *name;
    std::string says;
  } cases[] = {
      {"CON.BMP", "quelt: QUELT_RECORD=CON.BMP names the device CON," + device},
      {"c:\\sub\\lpt1.bmp", "quelt: QUELT_RECORD=c:\\sub\\lpt1.bmp names the device LPT1," + device},
      {"Aux", "quelt: QUELT_RECORD=Aux names the device AUX," + device},
      {"COM5.BMP", "quelt: QUELT_RECORD=COM5.BMP: cannot write COM5.$$$: No such file or directory\r\nexit 2\n"},
  };
  for (auto &t : cases) {
    SCOPED_TRACE(t.name);
    std::string said = bootdos(0x1000, 0x9000, '3', std::string("QUELT_RECORD=") + t.name);
    if (nosdl(said)) GTEST_SKIP() << "Bochs has no SDL display here (scripts/setup installs bochs-sdl)";
    EXPECT_NE(said.find(t.says), std::string::npos) << said.substr(said.size() > 2000 ? said.size() - 2000 : 0);
    EXPECT_EQ(said.find("<graphics>"), std::string::npos);
  }
}

}  // namespace

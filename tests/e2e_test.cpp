// e2e_test.cpp - the built program from the outside: settings, streams, recordings, errors.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "colours.h"
#include "common.h"
#include "run.h"

static const std::string quelt = program(QUELT_BIN);
static const std::string credit = "quelt - a turning, zooming, rippling picture. Thanks for watching.\n";
static const std::string builtinnotice = "quelt: no quelt.bmp in this folder; showing the built-in picture\n";

// Frame n of the built-in picture as the renderer draws it in this process, with the colours
// widened to eight bits as recordings carry them.
static frame expected(long n) {
  static bool loaded;
  if (!loaded) loaded = true, loadbuiltin();
  a = b = c = xs = 0;
  framestart();
  for (long k = 0; k < n; k++) framestep();
  drawframe();
  frame f;
  f.pixels.assign(screen, screen + 64000);
  for (int k = 0; k < 256; k++)
    for (int j = 0; j < 3; j++) f.colours.push_back(widen(vm.dac[k][j]));
  return f;
}

TEST(Program, NoFrames) {
  folder dir;
  auto r = run(quelt, dir, {"QUELT_DISPLAY=none", "QUELT_FRAMES=0", "QUELT_RECORD=none.gif"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, credit);
  EXPECT_EQ(r.err, builtinnotice + "quelt: no frame was drawn, so nothing was recorded to none.gif\n");
  EXPECT_TRUE(dir.names().empty());
}

TEST(Program, RecordingsHoldTheRenderersFrames) {
  folder dir;
  auto r = run(quelt, dir, {"QUELT_DISPLAY=none", "QUELT_FRAMES=4", "QUELT_RECORD=f%03d.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"f001.png", "f002.png", "f003.png", "f004.png"}));
  r = run(quelt, dir, {"QUELT_DISPLAY=none", "QUELT_FRAMES=4", "QUELT_RECORD=run.gif"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run(quelt, dir, {"QUELT_DISPLAY=none", "QUELT_FRAMES=4", "QUELT_RECORD=last.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string why;
  int loops = -2;
  auto gif = readgif(dir / "run.gif", why, &loops);
  ASSERT_EQ(gif.size(), 4u) << why;
  EXPECT_EQ(loops, 0);  // for ever
  for (long n = 1; n <= 4; n++) {
    frame want = expected(n);
    char name[16];
    snprintf(name, sizeof name, "f%03ld.png", n);
    int xppu = 0, yppu = 0;
    frame png = readpng(dir / name, &xppu, &yppu);
    EXPECT_TRUE(png.pixels == want.pixels) << name;
    EXPECT_TRUE(png.colours == want.colours) << name;
    EXPECT_EQ(xppu * 5, yppu * 6) << "pixels 1.2 times as tall as wide";
    EXPECT_TRUE(gif[n - 1].pixels == want.pixels) << "GIF frame " << n;
    EXPECT_TRUE(gif[n - 1].colours == want.colours) << "GIF frame " << n;
    EXPECT_EQ(gif[n - 1].delay, 2);
  }
  frame last = readpng(dir / "last.png");
  EXPECT_TRUE(last.pixels == expected(4).pixels);
  // the colours are the picture's: the file's byte over four, widened again
  std::string bmp = slurp(SOURCE_DIR "/assets/quelt.bmp");
  for (int k = 0; k < 256; k++)
    for (int j = 0; j < 3; j++) {
      int stored = uint8_t(bmp[54 + 4 * k + 2 - j]);
      EXPECT_EQ(last.colours[3 * k + j], widen(stored / 4)) << k;
    }
}

// Another build's program under test (a cross build's, under its emulator) ends runs of 1, 100
// and 700 frames on the last frame this build's own program records: the same bytes.
TEST(Program, FramesAreThisBuildsOwn) {
  if (quelt == QUELT_BIN) GTEST_SKIP() << "the program under test is this build's own; TEST_QUELT names another";
  for (long n : {1, 100, 700}) {
    folder there, here;
    std::vector<std::string> env = {"QUELT_DISPLAY=none", "QUELT_FRAMES=" + std::to_string(n), "QUELT_RECORD=last.png"};
    auto r = run(quelt, there, env), own = run(QUELT_BIN, here, env);
    ASSERT_EQ(own.status, 0) << own.err;
    EXPECT_EQ(r.status, 0) << n << " frames: " << r.err;
    std::string want = slurp(here / "last.png");
    ASSERT_FALSE(want.empty());
    EXPECT_TRUE(slurp(there / "last.png") == want) << "the last of " << n << " frames differs";
  }
}

TEST(Program, Frame257IsFrame1) {
  folder dir;
  auto r = run(quelt, dir, {"QUELT_DISPLAY=none", "QUELT_FRAMES=257", "QUELT_RECORD=cycle.gif"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string why;
  auto gif = readgif(dir / "cycle.gif", why);
  ASSERT_EQ(gif.size(), 257u) << why;
  EXPECT_TRUE(gif[256].pixels == gif[0].pixels);
  EXPECT_FALSE(gif[128].pixels == gif[0].pixels);
}

TEST(Program, ReadsOneCharacterAndLeavesTheRest) {
  folder dir;
  std::ofstream(dir / "keys") << "ab";
  int in = open((dir / "keys").c_str(), O_RDONLY);
  auto r = run(quelt, dir, {"QUELT_DISPLAY=none"}, in);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, credit);
  char rest[8] = {};
  EXPECT_EQ(read(in, rest, sizeof rest), 1);  // the offset is shared: the demo took only "a"
  EXPECT_STREQ(rest, "b");
  close(in);
}

// A key at the start of a standard input of any size is seen before the first frame.
TEST(Program, KeyInAStandardInputOfAnySize) {
  for (off_t size : {off_t(1), off_t(1) << 31, (off_t(1) << 31) + 1, off_t(1) << 32, (off_t(1) << 32) + 1}) {
    folder dir;
    int in = open((dir / "keys").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_EQ(write(in, "x", 1), 1);
    ASSERT_EQ(ftruncate(in, size), 0);  // the rest is a hole: no disk is used
    lseek(in, 0, SEEK_SET);
    auto r = run(quelt, dir, {"QUELT_DISPLAY=none", "QUELT_FRAMES=20"}, in);
    EXPECT_EQ(r.status, 0) << size;
    EXPECT_EQ(lseek(in, 0, SEEK_CUR), 1) << size << ": the key came from QUELT_FRAMES, not the file";
    close(in);
  }
}

// A device on standard input that is neither a terminal nor a pipe: one that always has a byte
// gives a key at once; one at its end never does, and the frames run out.
TEST(Program, KeyFromADevice) {
  struct {
    const char *device;
    bool key;
  } cases[] = {{"/dev/zero", true}, {"/dev/urandom", true}, {"/dev/null", false}};
  for (auto &c : cases) {
    folder dir;
    int in = open(c.device, O_RDONLY);
    ASSERT_GE(in, 0) << c.device;
    auto r = run(quelt, dir, {"QUELT_DISPLAY=none", "QUELT_FRAMES=300", "QUELT_RECORD=a.gif"}, in);
    close(in);
    EXPECT_EQ(r.status, 0) << c.device << ": " << r.err;
    EXPECT_EQ(r.out, credit) << c.device;
    std::string why;
    size_t frames = readgif(dir / "a.gif", why).size();
    if (c.key) {
      EXPECT_LT(frames, 10u) << c.device << ": " << why;
    } else {
      EXPECT_EQ(frames, 300u) << c.device << ": " << why;
    }
  }
}

TEST(Program, ArgumentsChangeNothing) {
  folder dir;
  std::vector<std::string> env = {"QUELT_DISPLAY=none", "QUELT_FRAMES=3", "QUELT_RECORD=a.gif"};
  auto plain = run(quelt, dir, env);
  std::string first = slurp(dir / "a.gif");
  auto with = run(quelt, dir, env, -1, {"--help", "-x", "quelt.bmp", ""});
  EXPECT_EQ(plain.status, with.status);
  EXPECT_EQ(plain.out, with.out);
  EXPECT_EQ(plain.err, with.err);
  EXPECT_EQ(first, slurp(dir / "a.gif"));
}

TEST(Program, SettingsThatAreNotUnderstood) {
  struct {
    std::vector<std::string> env;
    const char *says;
  } cases[] = {
      {{"QUELT_DISPLAY=tv"},
       "quelt: QUELT_DISPLAY=tv is not a display; use fullscreen, window, terminal, "
       "terminal:kitty, terminal:sixel, terminal:blocks or none\n"},
      {{"QUELT_DISPLAY=terminal:"}, "quelt: QUELT_DISPLAY=terminal:: no such way to draw on a terminal;"},
      {{"QUELT_DISPLAY=terminal:sixel:17"},
       "quelt: QUELT_DISPLAY=terminal:sixel:17: the images' size is a whole multiple of 320 x 240 from 1 to 16, such "
       "as terminal:sixel:2 for 640 x 480\n"},
      {{"QUELT_DISPLAY=terminal:kitty:0"}, "quelt: QUELT_DISPLAY=terminal:kitty:0: the images' size is a whole"},
      {{"QUELT_DISPLAY=terminal:blocks:2"},
       "quelt: QUELT_DISPLAY=terminal:blocks:2: no such way to draw on a terminal;"},
      {{"QUELT_FRAMES=ten"}, "quelt: QUELT_FRAMES=ten is not a number of frames; give a whole number such as 700\n"},
      {{"QUELT_FRAMES=-1"}, "quelt: QUELT_FRAMES=-1 is not a number"},
      {{"QUELT_FRAMES=5x"}, "quelt: QUELT_FRAMES=5x is not a number"},
      {{"QUELT_RECORD=missing/a.gif"}, "quelt: QUELT_RECORD=missing/a.gif: there is no folder missing\n"},
      {{"QUELT_RECORD=a.bmp"},
       "quelt: QUELT_RECORD=a.bmp: unknown kind of recording; name it *.gif, *.png, shot%04d.png, *.mp4, *.mkv or *.webm\n"},
      {{"QUELT_RECORD=a%d%d.png"}, "quelt: QUELT_RECORD=a%d%d.png: a numbered name takes one number"},
      {{"QUELT_RECORD=a%s.png"}, "quelt: QUELT_RECORD=a%s.png: a numbered name takes one number"},
      {{"QUELT_RECORD=a%d.gif"}, "quelt: QUELT_RECORD=a%d.gif: only PNG frames are numbered"},
      {{"QUELT_RECORD=a.mp4", "PATH=/nowhere"},
       "quelt: QUELT_RECORD=a.mp4: recording video needs ffmpeg, which is not installed"},
      {{"QUELT_RECORDS=x.gif"},
       "quelt: QUELT_RECORDS is not a setting of quelt; the settings are QUELT_DISPLAY, QUELT_FRAMES and QUELT_RECORD\n"},
      {{"QUELT_FRAME=3"}, "quelt: QUELT_FRAME is not a setting of quelt;"},
      {{"QUELT_display=none"}, "quelt: QUELT_display is not a setting of quelt;"},
      {{"QUELT_DISPLAY_=none", "QUELT_DISPLAY=tv"},
       "quelt: QUELT_DISPLAY_ is not a setting of quelt;"},  // before any other
  };
  for (auto &c : cases) {
    folder dir;
    std::vector<std::string> env = {"QUELT_DISPLAY=none", "QUELT_FRAMES=1"};
    env.insert(env.end(), c.env.begin(), c.env.end());
    auto r = run(quelt, dir, env);
    EXPECT_EQ(r.status, 2) << c.says;
    EXPECT_EQ(r.err.rfind(c.says, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(dir.names().empty()) << c.says;
  }
}

// Standard streams closed or full, as a shell redirection leaves them: nothing the program
// opens is taken for one, and a credit line that cannot be written is a failure.
TEST(Program, StandardStreamsClosedOrFull) {
  struct {
    const char *redirect;
    int status;
    std::string out, err;
  } cases[] = {
      {"2>&-", 0, credit, ""},
      {"<&-", 0, credit, builtinnotice},
      {">&-", 2, "", builtinnotice + "quelt: cannot write the credit line: standard output is closed\n"},
      {">/dev/full", 2, "", builtinnotice + "quelt: cannot write the credit line: No space left on device\n"},
  };
  for (auto &c : cases) {
    folder dir;
    auto r = run("/bin/sh", dir, {"QUELT_DISPLAY=none", "QUELT_FRAMES=3", "QUELT_RECORD=a.gif"}, -1,
                 {"-c", "exec " + emulated() + "\"$0\" " + c.redirect, quelt});
    EXPECT_EQ(r.status, c.status) << c.redirect;
    EXPECT_EQ(r.out, c.out) << c.redirect;
    EXPECT_EQ(r.err, c.err) << c.redirect;
    std::string why;
    EXPECT_EQ(readgif(dir / "a.gif", why).size(), 3u) << c.redirect << ": " << why;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a.gif"}) << c.redirect;
  }
}

// A file-size limit is a write error as a full disk is: one line, status 2, nothing half-written.
TEST(Program, FileSizeLimit) {
  struct {
    const char *limit, *record, *redirect;
    std::string says;
  } cases[] = {
      {"100", "r.gif", "", "quelt: cannot write r.gif: File too large; nothing was recorded\n"},
      {"8", "r.png", "", "quelt: cannot write r.png: File too large; nothing was recorded\n"},
      {"8", "s%03d.png", "", "quelt: cannot write s001.png: File too large; nothing was recorded\n"},
      {"1", "", ">>full", "quelt: cannot write the credit line: File too large\n"},  // past the limit already
  };
  for (auto &c : cases) {
    folder dir;
    std::ofstream(dir / "full") << std::string(4096, 'x');
    std::vector<std::string> env = {"QUELT_DISPLAY=none", "QUELT_FRAMES=50"};
    if (*c.record) env.push_back(std::string("QUELT_RECORD=") + c.record);
    auto r = run("/bin/sh", dir, env, -1,
                 {"-c", std::string("ulimit -f ") + c.limit + "; exec " + emulated() + "\"$0\" " + c.redirect, quelt});
    EXPECT_EQ(r.status, 2) << c.record << c.redirect << ": signal " << r.signal;
    EXPECT_EQ(r.err, builtinnotice + c.says) << c.record << c.redirect;
    for (auto &name : dir.names()) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
  }
}

// A recording that would reach the picture being shown, by another name, is refused at start.
TEST(Program, RecordingNamedAsThePicture) {
  for (const char *how : {"ln", "ln -s"}) {
    folder dir;
    std::string picture = slurp(SOURCE_DIR "/assets/quelt.bmp");
    std::ofstream(dir / "quelt.bmp", std::ios::binary) << picture;
    ASSERT_EQ(system((std::string(how) + " " + dir / "quelt.bmp" + " " + dir / "shot.gif").c_str()), 0);
    auto r = run(quelt, dir, {"QUELT_DISPLAY=none", "QUELT_FRAMES=3", "QUELT_RECORD=shot.gif"});
    EXPECT_EQ(r.status, 2) << how;
    EXPECT_EQ(r.err,
              "quelt: QUELT_RECORD=shot.gif: shot.gif is the picture being shown, quelt.bmp; name another file\n")
        << how;
    EXPECT_EQ(slurp(dir / "quelt.bmp"), picture) << how;
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"quelt.bmp", "shot.gif"})) << how;
  }
}

// With no count of frames, the headless display keeps the real 70.086 Hz pace, as a screen
// would; with one, it runs as fast as it can.
TEST(Program, HeadlessKeepsThePaceUnlessFramesAreCounted) {
  folder dir;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string out = dir.path + ".out", err = dir.path + ".err";
  auto recorded = [&] {  // the frames in the recording being written
    for (auto &n : dir.names())
      if (n.ends_with(".part")) return gifimages(slurp(dir / n));
    return 0;
  };
  auto began = std::chrono::steady_clock::now();
  pid_t pid = start(quelt, dir, {"QUELT_DISPLAY=none", "QUELT_RECORD=p.gif"}, fds[0], out, err);
  close(fds[0]);
  ASSERT_TRUE(waituntil([&] { return recorded() >= 35; })) << "frames recorded";
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  EXPECT_GE(seconds, 34 / 70.086) << "35 frames at the real pace take half a second";
  EXPECT_EQ(write(fds[1], "x", 1), 1);
  close(fds[1]);
  auto r = finish(pid, out, err);
  EXPECT_EQ(r.status, 0);
  std::string why;
  EXPECT_GE(readgif(dir / "p.gif", why).size(), 35u) << why;
}

// Standard output a pipe whose reader has gone: SIGPIPE ends the run, as it ends any writer
// there, after the recording is kept; where SIGPIPE was ignored, the lost line is a failure.
TEST(Program, ReaderOfTheCreditLineHasGone) {
  struct {
    bool ignored;
    int signal, status;
    std::string err;
  } cases[] = {
      {false, SIGPIPE, -1, builtinnotice},
      {true, 0, 2, builtinnotice + "quelt: cannot write the credit line: Broken pipe\n"},
  };
  for (auto &c : cases) {
    folder dir;
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);
    std::string fd = std::to_string(p[1]), out = dir.path + ".out", err = dir.path + ".err";
    std::string cmd = std::string(c.ignored ? "trap '' PIPE; " : "") + "exec " + emulated() + "\"$0\" >&" + fd + " " +
                      fd + ">&-";
    pid_t pid = start("/bin/sh", dir, {"QUELT_DISPLAY=none", "QUELT_FRAMES=3", "QUELT_RECORD=a.gif"}, -1, out, err,
                      {"-c", cmd, quelt});
    close(p[1]);
    auto r = finish(pid, out, err);
    EXPECT_EQ(r.signal, c.signal) << c.ignored;
    EXPECT_EQ(r.status, c.status) << c.ignored;
    EXPECT_EQ(r.err, c.err) << c.ignored;
    std::string why;
    EXPECT_EQ(readgif(dir / "a.gif", why).size(), 3u) << c.ignored << ": " << why;
  }
}

// Each display that could have been the default says why it is not there.
TEST(Program, NoDisplayAndNoTerminal) {
  struct {
    std::vector<std::string> env;
    std::string why;
  } cases[] = {
      {{}, "neither DISPLAY nor WAYLAND_DISPLAY is set; TERM is not set"},
      {{"DISPLAY=", "WAYLAND_DISPLAY=", "TERM=dumb"}, "neither DISPLAY nor WAYLAND_DISPLAY is set; TERM=dumb"},
      {{"DISPLAY=:119", "TERM=xterm", "ASAN_OPTIONS=detect_leaks=0"},
       "the display :119 could not be opened; no terminal: No such device or address"},
  };
  for (auto &c : cases) {
    folder dir;
    auto args = command(quelt);
    args.insert(args.begin(), "-w");
    auto r = run("/usr/bin/setsid", dir, c.env, -1, args);  // no controlling terminal
    EXPECT_EQ(r.status, 2) << c.why;
    EXPECT_EQ(r.err, "quelt: no display to show the demo on (" + c.why +
                         "); set QUELT_DISPLAY=none to run it headless (QUELT_FRAMES and QUELT_RECORD say how long, "
                         "and where to record it)\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST(Program, PictureErrorsLeaveNothingHalfWritten) {
  folder dir;
  std::ofstream(dir / "quelt.bmp") << std::string(1200, 'x');
  for (const char *rec : {"QUELT_RECORD=a.gif", "QUELT_RECORD=a.png", "QUELT_RECORD=a%02d.png"}) {
    auto r = run(quelt, dir, {"QUELT_DISPLAY=none", "QUELT_FRAMES=5", rec});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "quelt: quelt.bmp: too short: 1200 bytes, the picture needs 17462\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"quelt.bmp"}) << rec;
  }
}

TEST(Program, OwnPictureIsShown) {
  folder dir;
  std::string bmp = slurp(SOURCE_DIR "/tests/fixtures/pillow16.bmp");
  std::ofstream(dir / "quelt.bmp", std::ios::binary) << bmp;
  auto r = run(quelt, dir, {"QUELT_DISPLAY=none", "QUELT_FRAMES=1", "QUELT_RECORD=own.png"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  frame f = readpng(dir / "own.png");
  ASSERT_EQ(f.colours.size(), 768u);
  for (int k = 16 * 3; k < 768; k++) EXPECT_EQ(f.colours[k], 0);  // a 16-colour table
  EXPECT_FALSE(f.pixels == expected(1).pixels);
}

TEST(Program, NoMemoryForTheTexture) {
  folder dir;
  std::ofstream(dir / "quelt.bmp", std::ios::binary) << slurp(SOURCE_DIR "/assets/quelt.bmp");
  for (const char *size : {"QUELT_TEST_NOMEM=16384", "QUELT_TEST_NOMEM=1024"}) {
    auto r = run(nomemprogram(QUELT_NOMEM_BIN), dir,
                 {"QUELT_DISPLAY=none", "QUELT_FRAMES=3", "QUELT_RECORD=x.gif", size});
    EXPECT_EQ(r.status, 1) << size;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"quelt.bmp"});
  }
}

// Headless on a terminal: a key ends it as it is typed, without echo or Enter; the
// terminal's settings are as they were at every end, and what was typed after the key
// stays for the next reader.
TEST(Program, HeadlessOnATerminalTakesKeysAsTyped) {
  struct {
    const char *typed;
    int status, signal;
    std::string shown;
    const char *left;
  } cases[] = {
      {"st", 0, 0,
       "quelt: no quelt.bmp in this folder; showing the built-in picture\r\n"
       "quelt - a turning, zooming, rippling picture. Thanks for watching.\r\n",
       "t"},
      {"\x03", -1, SIGINT, "quelt: no quelt.bmp in this folder; showing the built-in picture\r\n", ""},
  };
  for (auto &c : cases) {
    int m0, s0;
    ASSERT_EQ(openpty(&m0, &s0, nullptr, nullptr, nullptr), 0);
    termios before;
    tcgetattr(s0, &before);  // a new terminal's settings, canonical with echo
    close(m0), close(s0);
    folder dir;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, &before, nullptr);
    if (pid == 0) {
      if (chdir(dir.path.c_str()) != 0) _exit(127);
      setenv("QUELT_DISPLAY", "none", 1);
      execprogram(quelt);
      _exit(127);
    }
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);  // ours, to look at the settings
    termios now{};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((tcgetattr(slave, &now), now.c_lflag & ECHO) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(now.c_lflag & (ECHO | ICANON)) << c.typed;
    // What the terminal shows, read as it comes (it may reach this side after the program has
    // ended). The notice is read before anything is typed: Ctrl-C flushes what the terminal
    // still holds for its reader, as the interrupt character does on any terminal.
    std::string shown;
    char buf[4096];
    fcntl(master, F_SETFL, O_NONBLOCK);
    auto readuntil = [&](size_t size) {
      for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
           shown.size() < size && std::chrono::steady_clock::now() < until;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) > 0)
          for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) shown.append(buf, size_t(n));
      }
    };
    readuntil(c.shown.find('\n') + 1);
    ASSERT_EQ(write(master, c.typed, strlen(c.typed)), ssize_t(strlen(c.typed)));
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (waitpid(pid, &status, WNOHANG) == 0) kill(pid, SIGKILL), waitpid(pid, &status, 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.status) << c.typed;
    EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : 0, c.signal) << c.typed;
    readuntil(c.shown.size());
    EXPECT_EQ(shown, c.shown) << c.typed;
    tcgetattr(slave, &now);
    EXPECT_EQ(now.c_lflag, before.c_lflag) << c.typed;
    EXPECT_EQ(now.c_iflag, before.c_iflag) << c.typed;
    EXPECT_EQ(now.c_cc[VMIN], before.c_cc[VMIN]) << c.typed;
    termios raw = now;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 0, raw.c_cc[VTIME] = 0;
    tcsetattr(slave, TCSANOW, &raw);
    ssize_t n = read(slave, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, size_t(std::max<ssize_t>(n, 0))), c.left) << c.typed;
    close(slave), close(master);
  }
}

// Only where ffmpeg is installed: the demo does not need it otherwise.
TEST(Program, VideoAtTheExactRate) {
  if (system("command -v ffprobe >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  // the colours as they were converted: limited range, BT.709's matrix, primaries and transfer
  const std::string tags = "|color_range=tv|color_space=bt709|color_transfer=bt709|color_primaries=bt709";
  struct {
    const char *name;
    std::string probe;  // mkv and webm count time in milliseconds: no exact rate to check there
  } cases[] = {
      {"v.mp4", "codec_name=h264|width=1600|height=1200" + tags + "|r_frame_rate=125875/1796|nb_read_frames=12\n"},
      {"v.mkv", "codec_name=h264|width=1600|height=1200" + tags + "|nb_read_frames=12\n"},
      {"v.webm", "codec_name=vp9|width=1600|height=1200" + tags + "|nb_read_frames=12\n"},
  };
  for (auto &c : cases) {
    folder dir;
    auto r = run(quelt, dir, {"QUELT_DISPLAY=none", "QUELT_FRAMES=12", std::string("QUELT_RECORD=") + c.name});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.names(), std::vector<std::string>{c.name});
    std::string probe = dir / "probe.txt";
    std::string cmd = "ffprobe -v error -count_frames -show_entries stream=codec_name,width,height,r_frame_rate,"
                      "nb_read_frames,color_range,color_space,color_transfer,color_primaries -of compact=p=0 " +
                      (dir / c.name) + " > " + probe;
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::string got = slurp(probe);
    if (c.probe.find("r_frame_rate") == std::string::npos)
      got.erase(got.find("|r_frame_rate="), got.find("|nb_read") - got.find("|r_frame_rate="));
    EXPECT_EQ(got, c.probe);
  }
}

// An 8-bit picture of eight colours in blocks of 64 x 32 texels, two rows of four: red, green,
// blue, yellow, then cyan, magenta, white, grey. A frame of it is areas of one colour each,
// large enough that a video keeps their insides close to exact.
static std::string colourblocks() {
  static const uint8_t rgb[8][3] = {
      {255, 0, 0},   {0, 255, 0},   {0, 0, 255},     {255, 255, 0},
      {0, 255, 255}, {255, 0, 255}, {255, 255, 255}, {128, 128, 128}};
  std::string bmp(14 + 40 + 1024 + 256 * 64, '\0');
  auto put = [&](size_t at, uint32_t v, int bytes) {
    for (int k = 0; k < bytes; k++) bmp[at + size_t(k)] = char(v >> 8 * k);
  };
  bmp[0] = 'B', bmp[1] = 'M';
  put(2, uint32_t(bmp.size()), 4), put(10, 14 + 40 + 1024, 4);
  put(14, 40, 4), put(18, 256, 4), put(22, 64, 4), put(26, 1, 2), put(28, 8, 2), put(46, 256, 4);
  for (int k = 0; k < 8; k++)  // blue, green, red, 0
    for (int j = 0; j < 3; j++) bmp[54 + 4 * size_t(k) + size_t(j)] = char(rgb[k][2 - j]);
  for (int y = 0; y < 64; y++)  // bottom row first
    for (int x = 0; x < 256; x++) bmp[1078 + size_t(y) * 256 + size_t(x)] = char((63 - y) / 32 * 4 + x / 64);
  return bmp;
}

// Only where ffmpeg and mpv are installed: a video played in mpv, as mpv itself decodes it to
// an image, shows the colours quelt drew. Inside each area of one colour (every pixel within 2
// of it that colour: the encoder's losses are at the edges), the decoded pixel at the middle of
// each pixel's 5 x 6 is compared with it, the largest of its three differences taken; for each
// of the eight colours their median, and the 99th percentile over all, must be small (a
// matrix other than the one the video was converted with is off by 15 to 39 on six of them).
TEST(Program, VideoColoursAsAPlayerShowsThem) {
  if (system("command -v ffmpeg >/dev/null 2>&1 && command -v mpv >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "ffmpeg or mpv is not installed";
  folder dir;
  std::ofstream(dir / "quelt.bmp", std::ios::binary) << colourblocks();
  auto r = run(quelt, dir, {"QUELT_DISPLAY=none", "QUELT_FRAMES=1", "QUELT_RECORD=drawn.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  frame drawn = readpng(dir / "drawn.png");
  ASSERT_EQ(drawn.pixels.size(), 64000u);
  std::vector<size_t> inside;  // the pixels inside an area of one colour
  for (size_t y = 2; y < 198; y++) {
    for (size_t x = 2; x < 318; x++) {
      bool same = true;
      for (size_t j = y - 2; j <= y + 2; j++)
        for (size_t i = x - 2; i <= x + 2; i++) same = same && drawn.pixels[j * 320 + i] == drawn.pixels[y * 320 + x];
      if (same) inside.push_back(y * 320 + x);
    }
  }
  ASSERT_GT(inside.size(), 10000u);
  for (const char *name : {"v.mp4", "v.mkv", "v.webm"}) {
    r = run(quelt, dir, {"QUELT_DISPLAY=none", "QUELT_FRAMES=1", std::string("QUELT_RECORD=") + name});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string shown = dir / "shown", rgb = dir / "shown.rgb";
    std::filesystem::remove_all(shown);
    std::string cmd = "mpv --no-config --really-quiet --ao=null --vo=image --vo-image-format=png --vo-image-outdir=" +
                      shown + " --frames=1 " + (dir / name) + " && ffmpeg -v error -y -i " + shown +
                      "/00000001.png -f rawvideo -pix_fmt rgb24 " + rgb;
    ASSERT_EQ(system(cmd.c_str()), 0) << name;
    std::string got = slurp(rgb);
    ASSERT_EQ(got.size(), 1600u * 1200 * 3) << name;
    std::vector<int> all, each[256];
    for (size_t p : inside) {
      uint8_t k = drawn.pixels[p];
      const uint8_t *want = &drawn.colours[3 * size_t(k)];
      const char *seen = &got[3 * ((p / 320 * 6 + 3) * 1600 + p % 320 * 5 + 2)];
      int worst = 0;
      for (int j = 0; j < 3; j++) worst = std::max(worst, std::abs(int(uint8_t(seen[j])) - int(want[j])));
      all.push_back(worst), each[k].push_back(worst);
    }
    auto rank = [](std::vector<int> &v, double at) {
      std::nth_element(v.begin(), v.begin() + ptrdiff_t(double(v.size() - 1) * at), v.end());
      return v[size_t(double(v.size() - 1) * at)];
    };
    int colours = 0;
    for (int k = 0; k < 256; k++) {
      if (each[k].empty()) continue;
      colours++;
      const uint8_t *c = &drawn.colours[3 * size_t(k)];
      EXPECT_LE(rank(each[k], 0.5), 3) << name << ": the colour " << int(c[0]) << "," << int(c[1]) << "," << int(c[2]);
    }
    EXPECT_EQ(colours, 8) << name;
    EXPECT_LE(rank(all, 0.99), 6) << name;
  }
}

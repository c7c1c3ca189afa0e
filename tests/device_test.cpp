// device_test.cpp - the virtual PC: DAC ports, mode sets, the keyboard buffer, the retrace clock.
#include <sys/resource.h>

#include <thread>

#include "common.h"

using Device = Machine;

struct Write {
  uint16_t port;
  uint8_t value;
  int entry, red, green, blue;
};

// After each port write, one DAC entry as it then stands.
TEST_F(Device, DacPorts) {
  const Write writes[] = {
      {0x3C8, 5, 5, 0, 0, 0},    {0x3C9, 0x41, 5, 0, 0, 0},   // a component is latched until all three are there
      {0x3C9, 0x82, 5, 0, 0, 0}, {0x3C9, 0xFF, 5, 1, 2, 63},  // six bits kept of each
      {0x3C9, 7, 6, 0, 0, 0},                                 // the index moved on by itself
      {0x3C9, 8, 6, 0, 0, 0},    {0x3C9, 9, 6, 7, 8, 9},     {0x3C8, 6, 6, 7, 8, 9},  // a new index starts a new entry
      {0x3C9, 1, 6, 7, 8, 9},    {0x3C9, 2, 6, 7, 8, 9},     {0x3C9, 3, 6, 1, 2, 3},       {0x3C8, 255, 255, 0, 0, 0},
      {0x3C9, 10, 255, 0, 0, 0}, {0x3C9, 20, 255, 0, 0, 0},  {0x3C9, 30, 255, 10, 20, 30}, {0x3C9, 40, 0, 0, 0, 0},
      {0x3C9, 50, 0, 0, 0, 0},   {0x3C9, 60, 0, 40, 50, 60},  // 255 wraps to 0
  };
  int step = 0;
  for (auto w : writes) {
    outp(w.port, w.value);
    const uint8_t *e = vm.dac[w.entry];
    EXPECT_EQ(e[0], w.red) << "write " << step;
    EXPECT_EQ(e[1], w.green) << "write " << step;
    EXPECT_EQ(e[2], w.blue) << "write " << step;
    step++;
  }
  setdac(9, 0xE0, 0x1F, 0x40);
  EXPECT_EQ(vm.dac[9][0], 32);
  EXPECT_EQ(vm.dac[9][1], 31);
  EXPECT_EQ(vm.dac[9][2], 0);
}

TEST_F(Device, ModeSetClearsAndLoadsColours) {
  memset(screen, 0x55, sizeof screen);
  vm.dac[0][0] = 9;
  setmode(0x13);
  EXPECT_EQ(vm.mode, 0x13);
  for (int n = 0; n < 64000; n++) ASSERT_EQ(screen[n], 0) << n;
  struct {
    int n, r, g, b;
  } colours[] = {
      {0, 0, 0, 0},     {1, 0, 0, 42},    {4, 42, 0, 0},   {6, 42, 21, 0},   {7, 42, 42, 42}, {8, 21, 21, 21},
      {14, 63, 63, 21}, {15, 63, 63, 63}, {16, 0, 0, 0},   {31, 63, 63, 63}, {32, 0, 0, 63},  {40, 63, 0, 0},
      {44, 63, 63, 0},  {48, 0, 63, 0},   {52, 0, 63, 63}, {255, 0, 0, 0}};
  for (auto c : colours) {
    EXPECT_EQ(vm.dac[c.n][0], c.r) << c.n;
    EXPECT_EQ(vm.dac[c.n][1], c.g) << c.n;
    EXPECT_EQ(vm.dac[c.n][2], c.b) << c.n;
  }
  EXPECT_EQ(r.h.ah, 0);  // setmode puts function 0 in AH and the mode in AL
  EXPECT_EQ(r.h.al, 0x13);
  setmode(3);
  EXPECT_EQ(vm.mode, 3);
}

TEST_F(Device, KeyboardBuffer) {
  EXPECT_EQ(kbhit(), 0);
  vm.keys = {'x', 0, 0x48};  // a letter, then the Up key: 0 and its scan code
  EXPECT_EQ(kbhit(), -1);
  EXPECT_EQ(kbhit(), -1);  // asking takes nothing
  EXPECT_EQ(vm.keys.size(), 3u);
  EXPECT_EQ(getch(), 'x');
  EXPECT_EQ(getch(), 0);
  EXPECT_EQ(kbhit(), -1);
  EXPECT_EQ(getch(), 0x48);
  EXPECT_EQ(kbhit(), 0);
}

TEST_F(Device, FramesSettingTypesASpaceAfterNFrames) {
  for (long n : {0L, 1L, 5L}) {
    devreset();
    devuse(&nullhost, n);
    toframe(0);
    long drawn = 0;
    while (!kbhit()) framestep(), drawn++;
    EXPECT_EQ(drawn, n);
    EXPECT_EQ(getch(), ' ');
    EXPECT_EQ(kbhit(), 0);  // only one
  }
}

TEST_F(Device, VirtualClockOneRetracePerRead) {
  bool want = true;
  for (int n = 0; n < 10; n++, want = !want) EXPECT_EQ(inretrace(), want) << n;
  EXPECT_EQ(vm.edges, 5u);
}

static const presenter realhost = {.name = "real", .realclock = true};

static double cpuseconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Over a second and a half of frames, each wait ends on the grid that began at reset: on
// the retrace in progress when the wait began or the next one to begin, or, when the thread
// was held up, on one that began while it was (a preempted thread is late, it does not
// move the grid); never one reported before; and the waits sleep.
TEST_F(Device, RealClockKeeps70HzWithoutDrift) {
  devuse(&realhost, -1);
  devreset();
  toframe(0);
  int64_t start = nanos(), last = -1;
  double cpu = cpuseconds();
  for (int n = 0; n < 105; n++) {
    int64_t before = nanos();
    framestep();
    int64_t after = nanos();
    ASSERT_GT(vm.seen, last) << n;
    ASSERT_GT(retraceat(vm.seen), before - retracens) << n;  // not one over before the wait
    ASSERT_LE(retraceat(vm.seen), after) << n;               // one that had begun by its end
    last = vm.seen;
  }
  EXPECT_EQ(vm.edges, 105u);
  EXPECT_LT(cpuseconds() - cpu, (nanos() - start) / 1e9 / 2);
}

// A frame that takes longer than a refresh waits for the next retrace on the grid.
TEST_F(Device, LongFrameWaitsForTheNextRetraceOnTheGrid) {
  devuse(&realhost, -1);
  devreset();
  toframe(1);
  int64_t k = vm.seen;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // 1.4 refreshes of drawing
  int64_t drawn = nanos();
  int64_t missed = (__int128(drawn - vm.t0) * refreshden / refreshnum);
  framestep();
  EXPECT_GT(vm.seen, k + 1);
  EXPECT_GE(vm.seen, missed + 1);  // the next on the grid (or, on a loaded machine, the one after)
  EXPECT_LE(vm.seen, missed + 2);
  EXPECT_EQ(vm.edges, 2u);
}

// A sleep that wakes late still reports the retrace it slept for, once.
static void oversleep(int64_t until) {
  std::this_thread::sleep_for(std::chrono::nanoseconds(until - nanos() + 3000000));
}

TEST_F(Device, LateWakeUpReportsTheRetraceOnce) {
  presenter late = realhost;
  late.sleep = oversleep;
  devuse(&late, -1);
  devreset();
  std::this_thread::sleep_for(std::chrono::milliseconds(1));  // past retrace 0
  for (int n = 1; n <= 5; n++) {
    EXPECT_TRUE(inretrace());
    EXPECT_FALSE(inretrace());  // 3 ms later the retrace is long over
    EXPECT_EQ(vm.edges, uint64_t(n));
  }
  EXPECT_LE(vm.seen, 10);
}

// A failure while the run is already ending for another: both are said, the status is 2, and
// neither exit nor the display's close is entered a second time.
static void failinclose() { devfail("the display cannot be given back"); }
static void failatexit() { devfail("the recording cannot be closed"); }
static const presenter closing = {.name = "closing", .close = failinclose};

TEST(DeviceDeathTest, FailureWhileEndingForAnother) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct {
    const char *where;
    void (*arrange)();
    const char *says;
  } cases[] = {
      {"in the display's close", [] { devuse(&closing, -1); },
       "^quelt: first\nquelt: the display cannot be given back\n$"},
      {"in an exit handler", [] { devuse(&nullhost, -1), atexit(failatexit); },
       "^quelt: first\nquelt: the recording cannot be closed\n$"},
  };
  for (auto &c : cases) EXPECT_EXIT((c.arrange(), devfail("first")), ::testing::ExitedWithCode(2), c.says) << c.where;
}

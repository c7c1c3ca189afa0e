// frame_test.cpp - the frame state, frame by frame, and where the retrace wait falls in a step.
#include "common.h"

using FrameStep = Machine;

struct Frame {
  long n;
  int a, b, c, xs, scale, tmp1, tmp3;
};

TEST_F(FrameStep, FirstFramesAndFloors) {
  const Frame frames[] = {
      {1, 64, 1, 2, 1, 101, 397, 18},      {2, 65, 2, 4, 2, 101, 397, 37},          {3, 66, 3, 6, 3, 101, 394, 56},
      {64, 127, 64, 128, 64, 70, -278, 0}, {100, 163, 100, 200, 100, 46, 34, -179}, {128, 191, 0, 256, 128, 38, 150, 0},
      {129, 192, 1, 258, 129, 38, 149, 7}, {256, 63, 0, 512, 0, 101, 400, 0},       {257, 64, 1, 514, 1, 101, 397, 18}};
  framestart();
  long done = 0;
  for (auto f : frames) {
    for (; done < f.n; done++) framestep();
    EXPECT_EQ(a, f.a) << "frame " << f.n;
    EXPECT_EQ(b, f.b) << "frame " << f.n;
    EXPECT_EQ(c, f.c) << "frame " << f.n;
    EXPECT_EQ(xs, f.xs) << "frame " << f.n;
    EXPECT_EQ(scale, f.scale) << "frame " << f.n;
    EXPECT_EQ(tmp1, f.tmp1) << "frame " << f.n;
    EXPECT_EQ(tmp3, f.tmp3) << "frame " << f.n;
  }
  EXPECT_EQ(vm.edges, 257u);  // one retrace a frame
}

TEST_F(FrameStep, WaveCounterWrapsAtFrame16384) {
  toframe(16383);
  EXPECT_EQ(c, 32766);
  framestep();
  EXPECT_EQ(c, -32768);
  framestep();
  EXPECT_EQ(c, -32766);
  EXPECT_EQ(a, 64);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(xs, 1);
  EXPECT_EQ(tmp1, 397);
  EXPECT_EQ(tmp3, 18);
}

// What the frame state holds at the moment a retrace begins, inside the wait.
static int16_t seena[3];
static int32_t seentmp1[3], seentmp3[3];
static void snapshot(const frameview &) {
  int n = int(vm.edges) - 1;
  if (n < 3) seena[n] = a, seentmp1[n] = tmp1, seentmp3[n] = tmp3;
}

TEST_F(FrameStep, CountersMoveBeforeTheWaitStepsAfter) {
  presenter watch = nullhost;
  watch.show = snapshot;
  devuse(&watch, -1);
  toframe(2);
  // frame 1's wait: a already 64, the steps still those of framestart (0)
  EXPECT_EQ(seena[0], 64);
  EXPECT_EQ(seentmp1[0], 0);
  EXPECT_EQ(seentmp3[0], 0);
  // frame 2's wait: a already 65, the steps still frame 1's
  EXPECT_EQ(seena[1], 65);
  EXPECT_EQ(seentmp1[1], 397);
  EXPECT_EQ(seentmp3[1], 18);
  EXPECT_EQ(tmp3, 37);
  EXPECT_FALSE(vm.bit);  // the step returns at the end of the retrace
}

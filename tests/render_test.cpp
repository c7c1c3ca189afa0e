// render_test.cpp - the scanline renderer against the worked frames, pixel by pixel.
#include <cstring>

#include "common.h"
#include "reference.h"

// Textures in which every texel tells its column, or its row, or neither.
static int8_t texu[16384], texv[16384], texhash[16384];

class Render : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    for (int n = 0; n < 16384; n++) {
      texu[n] = int8_t(n & 255);
      texv[n] = int8_t(n >> 8);
      texhash[n] = int8_t((n * 2654435761u) >> 24);
    }
  }
  // Screen of frame n drawn from the texture t.
  static void draw(const int8_t *t) {
    image = const_cast<int8_t *>(t);
    drawframe();
  }
  static int px(int x, int y) { return screen[y * 320 + x]; }
};

struct Pixel {
  int y, x, u, v;
};

TEST_F(Render, FirstFrame) {
  toframe(1);
  const Pixel pixels[] = {
      {0, 0, 251, 22},   {0, 1, 254, 22}, {0, 319, 249, 0},  {100, 0, 9, 12},
      {100, 319, 7, 54}, {199, 0, 24, 1}, {199, 319, 22, 43}};
  draw(texu);
  for (auto p : pixels) EXPECT_EQ(px(p.x, p.y), p.u) << "u at " << p.x << "," << p.y;
  const int row0[10] = {251, 254, 255, 1, 3, 5, 7, 9, 10, 13};
  for (int n = 0; n < 10; n++) EXPECT_EQ(px(n, 0), row0[n]) << "row 0 column " << n;
  // the last row's start values are left in the globals
  EXPECT_EQ(tmp2, -233);
  EXPECT_EQ(tmp4, -258);
  EXPECT_EQ(y, 200);
  EXPECT_EQ(x, 320);
  // and the last pixel's: 23 * 256 + 320 * 397 and 2 * 256 - 320 * 18, mod 2^16
  EXPECT_EQ(nx, 1856);
  EXPECT_EQ(ny, -5248);
  EXPECT_EQ(ind, 63999);
  EXPECT_EQ(col, 22);
  draw(texv);
  for (auto p : pixels) EXPECT_EQ(px(p.x, p.y), p.v) << "v at " << p.x << "," << p.y;
  for (int n = 0; n < 10; n++) EXPECT_EQ(px(n, 0), 22);
}

TEST_F(Render, Frame100) {
  toframe(100);
  const Pixel pixels[] = {{0, 0, 141, 40}, {199, 319, 180, 60}};
  draw(texu);
  for (auto p : pixels) EXPECT_EQ(px(p.x, p.y), p.u) << p.x << "," << p.y;
  EXPECT_EQ(tmp2, -120);
  EXPECT_EQ(tmp4, 35);
  EXPECT_EQ(nx, -19840);  // -120 * 256 + 320 * 34
  EXPECT_EQ(ny, -17216);  // -35 * 256 + 320 * 179, mod 2^16
  EXPECT_EQ(col, int8_t(180));
  draw(texv);
  for (auto p : pixels) EXPECT_EQ(px(p.x, p.y), p.v) << p.x << "," << p.y;
}

TEST_F(Render, MatchesThePlainPerPixelMapOverAWholeCycle) {
  static uint8_t want[64000];
  framestart();
  for (int n = 1; n <= 260; n++) {
    framestep();
    if (n % 7 && n > 3 && n < 256) continue;  // frames 1-3, every 7th, and the wrap
    draw(texhash);
    referenceframe(want, texhash);
    ASSERT_EQ(memcmp(screen, want, sizeof want), 0) << "frame " << n;
  }
}

TEST_F(Render, RepeatsEvery256FramesAndAcrossTheWaveWrap) {
  static uint8_t first[64000];
  toframe(1);
  draw(texhash);
  memcpy(first, screen, sizeof first);
  for (int n = 2; n <= 16385; n++) {
    framestep();
    if (n == 257 || n == 16385) {
      memset(screen, 0, sizeof screen);
      draw(texhash);
      EXPECT_EQ(memcmp(screen, first, sizeof first), 0) << "frame " << n;
    }
  }
}

// The texture may change between frames in the same buffer: a texel at each corner of the
// picture and one inside, changed in turn, each shows in the next frame wherever it is drawn.
TEST_F(Render, FollowsTheTextureChangedInPlace) {
  static int8_t t[16384];
  static uint8_t want[64000];
  memcpy(t, texhash, sizeof t);
  toframe(5);
  draw(t);
  for (int n : {0, 255, 63 * 256, 63 * 256 + 255, 40 * 256 + 77}) {
    t[n] = int8_t(t[n] ^ 0x5A);
    draw(t);
    referenceframe(want, t);
    ASSERT_EQ(memcmp(screen, want, sizeof want), 0) << "texel " << n;
  }
}

TEST_F(Render, OneValueTexturePaintsEverything) {
  static int8_t flat[16384];
  for (int value : {0, 0x80, 0xFF}) {
    memset(flat, value, sizeof flat);
    for (long n : {1L, 64L, 100L}) {
      toframe(n);
      draw(flat);
      for (int k = 0; k < 64000; k++) ASSERT_EQ(screen[k], value) << "frame " << n << " pixel " << k;
    }
  }
}

TEST_F(Render, EveryPixelWritten) {
  toframe(33);
  memset(screen, 0xEE, sizeof screen);  // texv holds only 0..63
  draw(texv);
  for (int k = 0; k < 64000; k++) ASSERT_LT(screen[k], 64) << k;
}

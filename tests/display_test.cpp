// display_test.cpp - what the window display makes of keys and of the frame, in-process.
#include <iostream>
#include <string>
#include <vector>

#include "colours.h"
#include "common.h"
#include "scalereference.h"

using Display = Machine;

TEST(WindowKeys, AsTheDosReadReturnsThem) {
  struct {
    const char *key;
    bool ctrl, alt;
    std::vector<int> bytes;
  } cases[] = {
      {"Return", false, false, {13}},
      {"Keypad Enter", false, false, {13}},
      {"Escape", false, false, {27}},
      {"Backspace", false, false, {8}},
      {"Tab", false, false, {9}},
      {"A", true, false, {1}},
      {"C", true, false, {3}},
      {"Z", true, false, {26}},
      {"F1", false, false, {0, 0x3B}},
      {"F10", false, false, {0, 0x44}},
      {"Up", false, false, {0, 0x48}},
      {"Down", false, false, {0, 0x50}},
      {"Left", false, false, {0, 0x4B}},
      {"Right", false, false, {0, 0x4D}},
      {"Home", false, false, {0, 0x47}},
      {"End", false, false, {0, 0x4F}},
      {"PageUp", false, false, {0, 0x49}},
      {"PageDown", false, false, {0, 0x51}},
      {"Insert", false, false, {0, 0x52}},
      {"Delete", false, false, {0, 0x53}},
      // nothing reaches the keyboard buffer
      {"Left Shift", false, false, {}},
      {"Left Ctrl", false, false, {}},
      {"Right Alt", false, false, {}},
      {"CapsLock", false, false, {}},
      {"Left GUI", false, false, {}},
      {"Pause", false, false, {}},
      {"F11", false, false, {}},
      {"F12", false, false, {}},
      {"PrintScreen", false, false, {}},
      {"Return", false, true, {}},  // Alt+Enter is the full-screen switch
  };
  for (auto &c : cases) {
    uint8_t out[2];
    int n = windowkey(c.key, c.ctrl, c.alt, out);
    ASSERT_GE(n, 0) << c.key;
    EXPECT_EQ(std::vector<int>(out, out + n), c.bytes) << c.key;
  }
  uint8_t out[2];
  for (const char *text : {"A", "1", "Space", "/"}) EXPECT_EQ(windowkey(text, false, false, out), -1) << text;
}

TEST(WindowKeys, CodePage437) {
  struct {
    uint32_t cp;
    int byte;
  } cases[] = {{'a', 'a'},   {'~', '~'},     {0xE9, 0x82}, {0xC7, 0x80}, {0xFC, 0x81}, {0xDF, 0xE1},
               {0xA3, 0x9C}, {0x2588, 0xDB}, {0xA0, 0xFF}, {0x20AC, -1}, {0x7F, -1},   {0x4E2D, -1}};
  for (auto c : cases) EXPECT_EQ(cp437(c.cp), c.byte) << std::hex << c.cp;
}

// Text input of the window and the browser's keys: each character, and how far it reached.
TEST(WindowKeys, Utf8) {
  struct {
    const char *s;
    int32_t cp;
    int used;
  } cases[] = {
      {"a", 'a', 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xC3", -1, 1},
      {"\xE2\x82x", -1, 2},
      {"\xA9x", -1, 1},
      {"\xFFx", -1, 1}};
  for (auto c : cases) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(c.s);
    EXPECT_EQ(utf8(p), c.cp) << c.s;
    EXPECT_EQ(p - reinterpret_cast<const unsigned char *>(c.s), c.used) << c.s;
  }
}

TEST(Scale, PictureRectangle) {
  struct {
    int w, h, x, y, pw, ph;
  } cases[] = {
      {640, 480, 0, 0, 640, 480},
      {1000, 600, 100, 0, 800, 600},
      {800, 900, 0, 150, 800, 600},
      {1920, 1080, 240, 0, 1440, 1080},
      {320, 200, 27, 0, 266, 200}};
  for (auto c : cases) {
    int x, y, w, h;
    picturerect(c.w, c.h, x, y, w, h);
    EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({c.x, c.y, c.pw, c.ph})) << c.w << "x" << c.h;
  }
}

// Each source pixel is a colour of its own, so every output pixel tells where it came from.
TEST_F(Display, SharpScalingKeepsPixelsWhole) {
  setmode(0x13);
  for (int n = 0; n < 256; n++) vm.dac[n][0] = uint8_t(n & 63), vm.dac[n][1] = uint8_t(n >> 2), vm.dac[n][2] = 63;
  for (int k = 0; k < 64000; k++) screen[k] = uint8_t((k % 320 + k / 320 * 7) & 255);
  uint32_t colours[256];
  for (int n = 0; n < 256; n++) colours[n] = widenrgb(vm.dac[n]);
  // 1600 x 1200 is 5 x 6 times: nothing is blended
  std::vector<uint32_t> big(1600 * 1200);
  scaler sc;
  sharpscale(sc, pcframe(), big.data(), 1600, 1600, 1200);
  for (int y = 0; y < 1200; y += 7)
    for (int x = 0; x < 1600; x += 3)
      ASSERT_EQ(big[y * 1600 + x], colours[screen[y / 6 * 320 + x / 5]]) << x << "," << y;
  // 960 x 720 is 3 x 3.6: columns whole; each output row is one source row, or a blend of two
  // neighbours, never two blended rows together, and every source row shows whole at least twice
  std::vector<uint32_t> mid(960 * 720);
  sharpscale(sc, pcframe(), mid.data(), 960, 960, 720);
  std::vector<int> whole(200);
  int last = 0;
  bool blendedbefore = false;
  for (int y = 0; y < 720; y++) {
    int found = -1;
    for (int sy = std::max(0, last - 1); sy < 200 && found < 0; sy++) {
      bool same = true;
      for (int x = 0; x < 960 && same; x++) same = mid[y * 960 + x] == colours[screen[sy * 320 + x / 3]];
      if (same) found = sy;
    }
    if (found >= 0) {
      EXPECT_GE(found, last) << y;
      whole[found]++, last = found, blendedbefore = false;
    } else {
      EXPECT_FALSE(blendedbefore) << "two blended rows at " << y;
      blendedbefore = true;
    }
  }
  for (int sy = 0; sy < 200; sy++) EXPECT_GE(whole[sy], 2) << "source row " << sy;
  // borders: a wide window has black bars
  std::vector<uint32_t> wide(1000 * 600, 0xFFFFFF);
  sharpscale(sc, pcframe(), wide.data(), 1000, 1000, 600);
  for (int y = 0; y < 600; y++)
    for (int x : {0, 99, 900, 999}) ASSERT_EQ(wide[y * 1000 + x], 0u) << x << "," << y;
  EXPECT_EQ(wide[300 * 1000 + 100], colours[screen[100 * 320]]);
}

// A frame and colours in which neighbouring pixels differ in every channel, so every blend
// shows; buffers that start out neither black nor any colour of the frame.
class Scaler : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    setmode(0x13);
    for (int n = 0; n < 256; n++)
      for (int k = 0; k < 3; k++) vm.dac[n][k] = uint8_t((n * (7 + 22 * k) + 5 * k) % 64);
    for (int n = 0; n < 64000; n++) screen[n] = uint8_t((n * 2654435761u) >> 24);
  }
  static std::vector<uint32_t> buffer(int pitch, int height) {
    return std::vector<uint32_t>(size_t(pitch) * height, 0x5A5A5A5A);
  }
};

TEST_F(Scaler, IsWhatThePictureMustBeAtEverySize) {
  struct {
    int w, h, pad;
    bool rgba;
  } cases[] = {
      {1, 1, 0, false},       {3, 2, 0, false},       {4, 3, 1, false},       {7, 5, 3, true},
      {320, 200, 0, false},   {321, 241, 1, false},   {640, 480, 0, true},    {641, 479, 3, false},
      {960, 720, 0, false},   {1000, 600, 2, true},   {800, 900, 0, false},   {17, 1000, 1, false},
      {1280, 1024, 0, false}, {1600, 1200, 0, false}, {1920, 1080, 0, false}, {1921, 1081, 1, true},
      {2560, 1440, 0, false}, {3840, 2160, 0, false}, {500, 376, 4, false},   {700, 400, 4, true}};
  // each way the scaler has here: the baseline one, and AVX2 where the CPU has it (which
  // takes every picture from about 370 wide whose rows start alike, a pitch of a multiple of
  // eight pixels; the baseline way the rest)
  std::vector<bool> ways = {false};
#if defined(__x86_64__) || defined(__i386__)
  if (__builtin_cpu_supports("avx2")) ways.push_back(true);
#endif
  if (ways.size() == 1) std::cout << "[ SKIPPED  ] the AVX2 way: this CPU has none\n";
#if defined(__SSE2__)
  const std::string baseline = "sse2";
#else
  const std::string baseline = "plain";
#endif
  scaler scalers[2];  // one scaler a way through every size in turn, as a window being resized
  for (auto c : cases) {
    int pitch = c.w + c.pad;
    auto want = buffer(pitch, c.h);
    referencescale(want.data(), pitch, c.w, c.h, c.rgba);
    for (bool fast : ways) {
      scaler &sc = scalers[fast];
      sc.fast = fast;
      auto got = buffer(pitch, c.h);
      EXPECT_TRUE(sharpscale(sc, pcframe(), got.data(), pitch, c.w, c.h, c.rgba)) << "a new size draws the borders";
      std::string way = scaleway(sc);
      ASSERT_TRUE(got == want) << c.w << "x" << c.h << " pitch " << pitch << (c.rgba ? " rgba" : "") << ", " << way;
      if (sc.w >= 400 && pitch % 8 == 0) {
        EXPECT_EQ(way, fast ? "avx2" : baseline) << c.w << "x" << c.h;
      }
    }
  }
}

#if SCALE_NEON
// ARM64's NEON way draws what the plain way draws, and what the picture must be: at widths that
// leave one to three pixels past the last four, with padding, in both byte orders, through
// sizes changing, and for a frame changed under the same plan.
TEST_F(Scaler, NeonIsThePlainWay) {
  if (!hasneon()) GTEST_SKIP() << "this CPU has no NEON";
  struct {
    int w, h, pad;
    bool rgba;
  } cases[] = {{1, 1, 0, false},     {7, 5, 3, true},        {320, 200, 0, false},  {641, 479, 3, false},
               {1000, 600, 2, true}, {1920, 1080, 0, false}, {1921, 1081, 1, true}, {3840, 2160, 0, false}};
  scaler neon, plain;
  plain.fast = false;
  for (auto c : cases) {
    int pitch = c.w + c.pad;
    auto want = buffer(pitch, c.h), a = buffer(pitch, c.h), b = buffer(pitch, c.h);
    for (int pass = 0; pass < 2; pass++) {
      if (pass) {
        for (int n = 0; n < 64000; n++) screen[n] = uint8_t(screen[n] * 5 + 3);
      }
      referencescale(want.data(), pitch, c.w, c.h, c.rgba);
      sharpscale(plain, pcframe(), a.data(), pitch, c.w, c.h, c.rgba);
      sharpscale(neon, pcframe(), b.data(), pitch, c.w, c.h, c.rgba);
      ASSERT_TRUE(a == want) << "plain, " << c.w << "x" << c.h << " pitch " << pitch << " frame " << pass;
      ASSERT_TRUE(b == a) << "NEON, " << c.w << "x" << c.h << " pitch " << pitch << " frame " << pass;
    }
  }
}
#endif

// Once the borders are there, a frame draws the picture alone, until the size changes or the
// window asks for all of it; two scalers of two displays keep their own plans.
TEST_F(Scaler, BordersOnlyWhenNeeded) {
  auto a = buffer(1000, 600), b = buffer(640, 400), want = buffer(1000, 600), wantb = buffer(640, 400);
  scaler sa, sb;
  EXPECT_TRUE(sharpscale(sa, pcframe(), a.data(), 1000, 1000, 600));
  EXPECT_TRUE(sharpscale(sb, pcframe(), b.data(), 640, 640, 400));
  EXPECT_EQ(std::vector<int>({sa.x, sa.y, sa.w, sa.h}), std::vector<int>({100, 0, 800, 600}));
  a[0] = a[999] = a[599 * 1000 + 950] = 0x123456;  // marks on the borders
  for (int n = 0; n < 64000; n++) screen[n] = uint8_t(screen[n] * 7 + 1);
  EXPECT_FALSE(sharpscale(sa, pcframe(), a.data(), 1000, 1000, 600));
  EXPECT_FALSE(sharpscale(sb, pcframe(), b.data(), 640, 640, 400));
  EXPECT_EQ(a[0], 0x123456u);
  EXPECT_EQ(a[999], 0x123456u);
  referencescale(want.data(), 1000, 1000, 600, false);
  referencescale(wantb.data(), 640, 640, 400, false);
  want[0] = want[999] = want[599 * 1000 + 950] = 0x123456;
  EXPECT_TRUE(a == want);
  EXPECT_TRUE(b == wantb);
  EXPECT_TRUE(sharpscale(sa, pcframe(), a.data(), 1000, 1000, 600, false, true));  // exposed
  EXPECT_EQ(a[0], 0u);
  EXPECT_EQ(a[599 * 1000 + 950], 0u);
  auto moved = buffer(1000, 600);  // the same size in another buffer
  EXPECT_TRUE(sharpscale(sa, pcframe(), moved.data(), 1000, 1000, 600));
  EXPECT_EQ(moved[999], 0u);
}

TEST(WebKeys, AsTheWindowMapsThem) {
  struct {
    const char *key;
    bool ctrl, alt;
    std::vector<int> bytes;
  } cases[] = {
      {"a", false, false, {'a'}},
      {"Z", false, false, {'Z'}},
      {" ", false, false, {' '}},
      {"é", false, false, {0x82}},
      {"£", false, false, {0x9C}},
      {"€", false, false, {}},
      {"Enter", false, false, {13}},
      {"Escape", false, false, {27}},
      {"Backspace", false, false, {8}},
      {"Tab", false, false, {9}},
      {"c", true, false, {3}},
      {"Z", true, false, {26}},
      {"F1", false, false, {0, 0x3B}},
      {"F10", false, false, {0, 0x44}},
      {"ArrowUp", false, false, {0, 0x48}},
      {"ArrowLeft", false, false, {0, 0x4B}},
      {"PageDown", false, false, {0, 0x51}},
      {"Delete", false, false, {0, 0x53}},
      {"Shift", false, false, {}},
      {"Control", false, false, {}},
      {"Alt", false, false, {}},
      {"CapsLock", false, false, {}},
      {"Meta", false, false, {}},
      {"F11", false, false, {}},
      {"F12", false, false, {}},
      {"Pause", false, false, {}},
      {"PrintScreen", false, false, {}},
      {"Enter", false, true, {}}};
  for (auto &c : cases) {
    uint8_t out[4];
    int n = webkey(c.key, c.ctrl, c.alt, out);
    EXPECT_EQ(std::vector<int>(out, out + n), c.bytes) << c.key;
  }
}

// display_test.cpp - what the window display makes of keys and of the frame, in-process.
#include <vector>

#include "common.h"

using Display = Machine;

TEST(WindowKeys, AsTheDosReadReturnsThem) {
  struct { const char *key; bool ctrl, alt; std::vector<int> bytes; } cases[] = {
      {"Return", false, false, {13}}, {"Keypad Enter", false, false, {13}}, {"Escape", false, false, {27}},
      {"Backspace", false, false, {8}}, {"Tab", false, false, {9}},
      {"A", true, false, {1}},     {"C", true, false, {3}},      {"Z", true, false, {26}},
      {"F1", false, false, {0, 0x3B}}, {"F10", false, false, {0, 0x44}},
      {"Up", false, false, {0, 0x48}}, {"Down", false, false, {0, 0x50}}, {"Left", false, false, {0, 0x4B}},
      {"Right", false, false, {0, 0x4D}}, {"Home", false, false, {0, 0x47}}, {"End", false, false, {0, 0x4F}},
      {"PageUp", false, false, {0, 0x49}}, {"PageDown", false, false, {0, 0x51}},
      {"Insert", false, false, {0, 0x52}}, {"Delete", false, false, {0, 0x53}},
      // nothing reaches the keyboard buffer
      {"Left Shift", false, false, {}}, {"Left Ctrl", false, false, {}}, {"Right Alt", false, false, {}},
      {"CapsLock", false, false, {}}, {"Left GUI", false, false, {}}, {"Pause", false, false, {}},
      {"F11", false, false, {}}, {"F12", false, false, {}}, {"PrintScreen", false, false, {}},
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
  struct { uint32_t cp; int byte; } cases[] = {
      {'a', 'a'}, {'~', '~'}, {0xE9, 0x82}, {0xC7, 0x80}, {0xFC, 0x81}, {0xDF, 0xE1},
      {0xA3, 0x9C}, {0x2588, 0xDB}, {0xA0, 0xFF}, {0x20AC, -1}, {0x7F, -1}, {0x4E2D, -1}};
  for (auto c : cases) EXPECT_EQ(cp437(c.cp), c.byte) << std::hex << c.cp;
}

// Text input of the window and the browser's keys: each character, and how far it reached.
TEST(WindowKeys, Utf8) {
  struct { const char *s; int32_t cp; int used; } cases[] = {
      {"a", 'a', 1}, {"\xC3\xA9", 0xE9, 2}, {"\xE2\x82\xAC", 0x20AC, 3}, {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xC3", -1, 1}, {"\xE2\x82x", -1, 2}, {"\xA9x", -1, 1}, {"\xFFx", -1, 1}};
  for (auto c : cases) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(c.s);
    EXPECT_EQ(utf8(p), c.cp) << c.s;
    EXPECT_EQ(p - reinterpret_cast<const unsigned char *>(c.s), c.used) << c.s;
  }
}

TEST(Scale, PictureRectangle) {
  struct { int w, h, x, y, pw, ph; } cases[] = {
      {640, 480, 0, 0, 640, 480}, {1000, 600, 100, 0, 800, 600}, {800, 900, 0, 150, 800, 600},
      {1920, 1080, 240, 0, 1440, 1080}, {320, 200, 27, 0, 266, 200}};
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
  palette32(colours);
  // 1600 x 1200 is 5 x 6 times: nothing is blended
  std::vector<uint32_t> big(1600 * 1200);
  sharpscale(big.data(), 1600, 1600, 1200);
  for (int y = 0; y < 1200; y += 7)
    for (int x = 0; x < 1600; x += 3) ASSERT_EQ(big[y * 1600 + x], colours[screen[y / 6 * 320 + x / 5]]) << x << "," << y;
  // 960 x 720 is 3 x 3.6: columns whole; each output row is one source row, or a blend of two
  // neighbours, never two blended rows together, and every source row shows whole at least twice
  std::vector<uint32_t> mid(960 * 720);
  sharpscale(mid.data(), 960, 960, 720);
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
  sharpscale(wide.data(), 1000, 1000, 600);
  for (int y = 0; y < 600; y++)
    for (int x : {0, 99, 900, 999}) ASSERT_EQ(wide[y * 1000 + x], 0u) << x << "," << y;
  EXPECT_EQ(wide[300 * 1000 + 100], colours[screen[100 * 320]]);
}

TEST(WebKeys, AsTheWindowMapsThem) {
  struct { const char *key; bool ctrl, alt; std::vector<int> bytes; } cases[] = {
      {"a", false, false, {'a'}},   {"Z", false, false, {'Z'}},     {" ", false, false, {' '}},
      {"é", false, false, {0x82}},  {"£", false, false, {0x9C}},    {"€", false, false, {}},
      {"Enter", false, false, {13}}, {"Escape", false, false, {27}}, {"Backspace", false, false, {8}},
      {"Tab", false, false, {9}},   {"c", true, false, {3}},        {"Z", true, false, {26}},
      {"F1", false, false, {0, 0x3B}}, {"F10", false, false, {0, 0x44}}, {"ArrowUp", false, false, {0, 0x48}},
      {"ArrowLeft", false, false, {0, 0x4B}}, {"PageDown", false, false, {0, 0x51}}, {"Delete", false, false, {0, 0x53}},
      {"Shift", false, false, {}},  {"Control", false, false, {}},  {"Alt", false, false, {}},
      {"CapsLock", false, false, {}}, {"Meta", false, false, {}},   {"F11", false, false, {}},
      {"F12", false, false, {}},    {"Pause", false, false, {}},    {"PrintScreen", false, false, {}},
      {"Enter", false, true, {}}};
  for (auto &c : cases) {
    uint8_t out[4];
    int n = webkey(c.key, c.ctrl, c.alt, out);
    EXPECT_EQ(std::vector<int>(out, out + n), c.bytes) << c.key;
  }
}

// terminal_test.cpp - the terminal display: the encoder in-process, and the demo in a tmux
// pane as a user over SSH would run it.
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <tuple>

#include "colours.h"
#include "common.h"
#include "device/terminal/encode.h"
#include "run.h"

static const std::string quelt = QUELT_BIN;
static const std::string credit = "quelt - a turning, zooming, rippling picture. Thanks for watching.";

// A terminal screen read back from escape codes: each cell's foreground and background, as
// 0 (the default), 0x1000000 | n (colour n of 256) or 0x2000000 | 0xRRGGBB (24-bit).
struct cell {
  uint32_t fg = 0, bg = 0;
  bool block = false;  // an upper half block
  bool operator==(const cell &o) const = default;
};
using grid = std::vector<std::vector<cell>>;

// Understands what the encoder writes and what tmux's capture-pane -e gives back: SGR colours
// (38/48 with ;5;n or ;2;r;g;b, 39, 49, 0), cursor positions, text.
static grid parse(const std::string &s, int width, int height) {
  grid g(height, std::vector<cell>(width));
  int x = 0, y = 0;
  uint32_t fg = 0, bg = 0;
  const char *p = s.data(), *end = p + s.size();
  while (p < end) {
    if (*p == '\033' && p + 1 < end && p[1] == '[') {
      unsigned v[32], n = 0, num = 0;  // the parameters, empty ones as 0
      for (p += 2; p < end && !(*p >= 0x40 && *p <= 0x7E); p++) {
        if (*p == ';') {
          if (n < 32) v[n++] = num;
          num = 0;
        } else if (*p >= '0' && *p <= '9') {
          num = num * 10 + unsigned(*p - '0');
        }
      }
      if (n < 32) v[n++] = num;
      char fin = p < end ? *p++ : 0;
      if (fin == 'H') {
        y = int(v[0] ? v[0] : 1) - 1, x = int(n > 1 && v[1] ? v[1] : 1) - 1;
      } else if (fin == 'm') {
        for (unsigned i = 0; i < n; i++) {
          if (v[i] == 0) fg = bg = 0;
          else if (v[i] == 39) fg = 0;
          else if (v[i] == 49) bg = 0;
          else if ((v[i] == 38 || v[i] == 48) && i + 2 < n && v[i + 1] == 5) {
            (v[i] == 38 ? fg : bg) = 0x1000000 | v[i + 2];
            i += 2;
          } else if ((v[i] == 38 || v[i] == 48) && i + 4 < n && v[i + 1] == 2) {
            (v[i] == 38 ? fg : bg) = 0x2000000 | v[i + 2] << 16 | v[i + 3] << 8 | v[i + 4];
            i += 4;
          }
        }
      }
      continue;
    }
    if (*p == '\n') {
      y++, x = 0, p++;
      continue;
    }
    bool block = end - p >= 3 && !memcmp(p, "\xE2\x96\x80", 3);
    size_t len = block ? 3 : (uint8_t(*p) >= 0xC0 ? (uint8_t(*p) >= 0xE0 ? 3 : 2) : 1);
    if (y < height && x < width) g[y][x] = block ? cell{fg, bg, true} : cell{};
    x++, p += len;
  }
  return g;
}

class Terminal : public Machine {
 protected:
  static void SetUpTestSuite() {
    loadbuiltin();
    memcpy(colours, vm.dac, sizeof colours);
  }
  void SetUp() override {
    maketables();
    memcpy(vm.dac, colours, sizeof colours);
  }
  static inline uint8_t colours[256][3];  // the built-in picture's
  blockstate st;                          // the encoders' own
  sixelstate six;
  kittystate kit;
  static void frameno(long n) {
    a = b = c = xs = 0;
    framestart();
    for (long k = 0; k < n; k++) framestep();
    drawframe();
  }
};

// The frame averaged down to w x h pixels (no more than 320 x 200), as 0x00RRGGBB. Target
// column i spans source columns 320 i / w to 320 (i + 1) / w; each source column counts in
// the one target column it ends in (its right edge within that span, the span's start left
// out, its end kept), rows alike; each component of a target pixel is the mean of those of
// the source pixels counted in it, widened, rounded to the nearest (halves up).
static std::vector<uint32_t> averagedown(int w, int h) {
  std::vector<int> sums(size_t(w) * h * 3), counts(size_t(w) * h);
  for (int y = 0; y < 200; y++)
    for (int x = 0; x < 320; x++) {
      // the target pixel whose span holds x + 1, y + 1: ceil((x + 1) w / 320) - 1 across
      size_t at = size_t(((y + 1) * h - 1) / 200) * w + ((x + 1) * w - 1) / 320;
      for (int c = 0; c < 3; c++) sums[3 * at + c] += widen(vm.dac[screen[y * 320 + x]][c]);
      counts[at]++;
    }
  std::vector<uint32_t> px(size_t(w) * h);
  for (size_t at = 0; at < px.size(); at++) {
    int n = counts[at];
    for (int c = 0; c < 3; c++) px[at] = px[at] << 8 | uint32_t((2 * sums[3 * at + c] + n) / (2 * n));
  }
  return px;
}

// In 24-bit colour every cell carries the area average of its two pixels exactly.
TEST_F(Terminal, CellsCarryTheAreaAverage) {
  frameno(40);
  for (auto [w, h] : {std::pair{80, 25}, std::pair{160, 50}, std::pair{100, 30}}) {
    std::string s;
    termencode(st, pcframe(), s, w, h, true, false);
    EXPECT_EQ(s.rfind("\033[?2026h", 0), 0u);
    EXPECT_EQ(s.substr(s.size() - 8), "\033[?2026l");
    EXPECT_EQ(s.find('\n'), std::string::npos);
    int x0, y0, pw, ph;
    termgeometry(w, h, x0, y0, pw, ph);
    ASSERT_TRUE(pw > 0 && ph > 0 && pw <= 320 && ph <= 200) << w << "x" << h << ": averaged down";
    std::vector<uint32_t> px = averagedown(pw, ph);
    grid g = parse(s, w, h);
    auto rgb = [](uint32_t c) { return 0x2000000 | c; };
    int wrong = 0;
    for (int cy = 0; cy < (ph + 1) / 2; cy++)
      for (int i = 0; i < pw; i++) {
        const cell &e = g[y0 + cy][x0 + i];
        uint32_t lower = 2 * cy + 1 < ph ? px[(2 * cy + 1) * pw + i] : 0;
        wrong += !e.block || e.fg != rgb(px[2 * cy * pw + i]) || e.bg != rgb(lower);
      }
    EXPECT_EQ(wrong, 0) << w << "x" << h;
    // nothing outside the picture
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        if (x < x0 || x >= x0 + pw || y < y0 || y >= y0 + (ph + 1) / 2) {
          EXPECT_FALSE(g[y][x].block);
        }
  }
}

// A frame of one colour says it once.
TEST_F(Terminal, ColourCodesOnlyWhereTheyChange) {
  setmode(0x13);
  std::string s;
  termencode(st, pcframe(), s, 80, 25, false, false);
  size_t codes = 0;
  for (size_t at = 0; (at = s.find("8;5;", at)) != std::string::npos; at++) codes++;
  EXPECT_EQ(codes, 2u);  // one foreground, one background
}

TEST_F(Terminal, AreaAverageNotNearest) {
  setmode(0x13);
  vm.dac[1][0] = vm.dac[1][1] = vm.dac[1][2] = 63;                               // white
  for (int k = 0; k < 64000; k++) screen[k] = uint8_t((k % 320 + k / 320) & 1);  // a checkerboard
  std::vector<uint32_t> px;
  termaverage(st, pcframe(), 160, 100, px);  // 2 x 2 source pixels each: half white
  for (uint32_t p : px) ASSERT_EQ(p, 0x808080u);
}

// Any terminal from 1 x 1 to 1000 x 400 cells: the picture lies inside it, centred, averaged
// down to 4:3 where 320 x 200 does not fit, else grown by whole repeats of each pixel.
TEST_F(Terminal, EverySizeFits) {
  for (int width = 1; width <= 1000; width++)
    for (int height = 1; height <= 400; height++) {
      int x, y, w, h;
      termgeometry(width, height, x, y, w, h);
      int rows = (h + 1) / 2;
      bool grown = w >= 320 && h >= 200;
      ASSERT_TRUE(x >= 0 && y >= 0 && x + w <= width && y + rows <= height && w > 0) << width << "x" << height;
      ASSERT_LE(std::abs(2 * x + w - width), 1) << width << "x" << height;
      ASSERT_LE(std::abs(2 * y + rows - height), 1) << width << "x" << height;
      if (grown) {
        ASSERT_TRUE(w % 320 == 0 && h % 200 == 0) << width << "x" << height;
        int kx = w / 320 + 1, ky = (6 * kx + 2) / 5;  // the next repeat does not fit
        ASSERT_TRUE(320 * kx > width || 200 * ky > 2 * height) << width << "x" << height;
      } else {
        ASSERT_TRUE(w <= 320 && h <= 200) << width << "x" << height;
      }
    }
  frameno(40);
  uint32_t colours[256];
  for (int n = 0; n < 256; n++) colours[n] = widenrgb(vm.dac[n]);
  struct {
    int width, height, w, h;
  } cases[] = {{1, 1, 1, 0},         {3, 1, 2, 1},         {80, 24, 64, 48},     {267, 100, 266, 199},
               {268, 101, 268, 200}, {319, 120, 319, 200}, {320, 100, 320, 200}, {320, 99, 264, 198},
               {640, 200, 640, 400}, {700, 150, 320, 200}, {1000, 400, 960, 800}};
  for (auto c : cases) {
    int x, y, w, h;
    termgeometry(c.width, c.height, x, y, w, h);
    EXPECT_EQ(w, c.w) << c.width << "x" << c.height;
    EXPECT_EQ(h, c.h) << c.width << "x" << c.height;
    std::string s;
    termencode(st, pcframe(), s, c.width, c.height, true, true);
    std::vector<uint32_t> px;
    termaverage(st, pcframe(), w, h, px);
    if (w < 320 || h < 200) continue;
    int kx = w / 320, ky = h / 200, wrong = 0;  // each pixel repeated kx x ky times, exactly
    for (int j = 0; j < h; j++)
      for (int i = 0; i < w; i++) wrong += px[size_t(j) * w + i] != colours[screen[j / ky * 320 + i / kx]];
    EXPECT_EQ(wrong, 0) << c.width << "x" << c.height;
  }
}

// A sixel image read back: its size, its colour registers (in percent) and its pixels as
// register numbers (-1: never drawn); false when the data is not sixel as we write it.
struct sixelimage {
  int w = 0, h = 0;
  std::map<int, std::array<int, 3>> registers;
  std::vector<int> px;
};
static bool readsixel(const std::string &s, sixelimage &img) {
  size_t at = s.find("\033P0;1;0q\"1;1;");
  size_t end = s.find("\033\\", at);
  if (at == std::string::npos || end == std::string::npos) return false;
  const char *p = s.data() + at + 13, *e = s.data() + end;
  auto num = [&] {
    int v = 0;
    while (p < e && *p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0');
    return v;
  };
  img.w = num();
  if (*p++ != ';') return false;
  img.h = num();
  img.px.assign(size_t(img.w) * img.h, -1);
  int x = 0, band = 0, colour = 0;
  while (p < e) {
    char c = *p++;
    if (c == '#') {
      colour = num();
      if (p < e && *p == ';') {
        p++;
        if (num() != 2) return false;
        std::array<int, 3> rgb;
        for (int &v : rgb) {
          if (*p++ != ';') return false;
          v = num();
        }
        img.registers[colour] = rgb;
      }
    } else if (c == '$') {
      x = 0;
    } else if (c == '-') {
      x = 0, band++;
    } else if (c == '!' || (c >= '?' && c <= '~')) {
      int n = 1;
      if (c == '!') n = num(), c = *p++;
      if (c < '?' || c > '~') return false;
      for (int k = 0; k < n; k++, x++)
        for (int i = 0; i < 6; i++)
          if ((c - '?') >> i & 1) {
            int y = band * 6 + i;
            if (x >= img.w || y >= img.h) {  // drawn outside the image
              ADD_FAILURE() << "colour " << colour << " drawn at " << x << ", " << y;
              return false;
            }
            img.px[size_t(y) * img.w + x] = colour;
          }
    } else {
      ADD_FAILURE() << "byte " << int(c) << " at " << (p - s.data());
      return false;
    }
  }
  return true;
}

// The picture in the terminal's pixels: the largest whole multiple of 320 x 240 that fits,
// centred on whole cells, else the largest 4:3 size.
TEST(TerminalPixels, Geometry) {
  struct {
    int cols, rows, cw, ch, reserve;
    pixelplace want;
    int maxw = 0, maxh = 0;
  } cases[] = {
      {50, 20, 8, 16, 0, {5, 2, 320, 240}},     // 400 x 320: once
      {80, 24, 10, 20, 0, {8, 0, 640, 480}},    // 800 x 480: twice
      {80, 25, 10, 20, 1, {8, 0, 640, 480}},    // the last row kept free
      {100, 40, 8, 16, 0, {10, 5, 640, 480}},   // 800 x 640
      {200, 60, 8, 16, 0, {20, 0, 1280, 960}},  // 1600 x 960: four times
      {20, 10, 8, 16, 0, {0, 1, 160, 120}},     // 160 x 160: smaller than once
      {0, 0, 8, 16, 0, {0, 0, 0, 0}},
      {80, 24, 0, 0, 0, {0, 0, 0, 0}},                      // no cell size known
      {200, 60, 8, 16, 0, {80, 22, 320, 240}, 1000, 479}};  // no image taller than 479
  for (auto c : cases) {
    pixelplace p = pixelgeometry(c.cols, c.rows, c.cw, c.ch, c.reserve, c.maxw, c.maxh);
    EXPECT_EQ(std::tie(p.col, p.row, p.w, p.h), std::tie(c.want.col, c.want.row, c.want.w, c.want.h))
        << c.cols << "x" << c.rows << " of " << c.cw << "x" << c.ch;
  }
}

// A DAC entry in sixel's percent.
static std::array<int, 3> percent(const uint8_t *dac) {
  return {(dac[0] * 100 + 31) / 63, (dac[1] * 100 + 31) / 63, (dac[2] * 100 + 31) / 63};
}

// A sixel frame draws every pixel of the picture in a register that holds its DAC entry,
// repeated whole times across and 1.2 times as often down, each register one entry's; the
// registers are sent again only when the DAC changed.
TEST_F(Terminal, SixelFrameIsThePicture) {
  for (long n : {40, 200}) {  // far in and far out
    frameno(n);
    for (pixelplace p :
         {pixelplace{3, 2, 320, 240}, pixelplace{0, 0, 640, 480}, pixelplace{0, 0, 1280, 960},
          pixelplace{1, 1, 200, 150}, pixelplace{0, 0, 7, 5}, pixelplace{0, 0, 320, 203}}) {
      std::string s;
      sixelencode(six, pcframe(), s, p, true);
      EXPECT_EQ(
          s.rfind("\033[?2026h\033[0m\033[2J\033[" + std::to_string(p.row + 1) + ";" + std::to_string(p.col + 1) + "H",
                  0),
          0u);
      sixelimage img;
      ASSERT_TRUE(readsixel(s, img)) << p.w;
      ASSERT_EQ(img.w, p.w);
      ASSERT_EQ(img.h, p.h);
      ASSERT_EQ(img.registers.size(), 256u);
      std::map<int, int> entry;  // register: the DAC entry drawn in it
      int wrong = 0, unsent = 0;
      for (int y = 0; y < p.h; y++)
        for (int x = 0; x < p.w; x++) {
          int r = img.px[size_t(y) * p.w + x], want = screen[y * 200 / p.h * 320 + x * 320 / p.w];
          unsent += !img.registers.count(r);
          wrong += entry.emplace(r, want).first->second != want || img.registers[r] != percent(vm.dac[want]);
        }
      EXPECT_EQ(unsent, 0) << p.w << "x" << p.h;
      EXPECT_EQ(wrong, 0) << p.w << "x" << p.h;
    }
  }
  std::string s;  // the next frame: no registers, unless one changed
  sixelimage img;
  sixelencode(six, pcframe(), s, {0, 0, 320, 240}, false);
  ASSERT_TRUE(readsixel(s, img));
  EXPECT_EQ(img.registers.size(), 0u);
  vm.dac[9][1] ^= 1;
  sixelencode(six, pcframe(), s, {0, 0, 320, 240}, false);
  ASSERT_TRUE(readsixel(s, img));
  ASSERT_EQ(img.registers.size(), 1u);
  EXPECT_EQ(img.registers.begin()->second, percent(vm.dac[9]));
}

// An independent reader, libsixel's sixel2png, reads the sixel frame back as the picture in
// the DAC's colours (each component in percent, then 0-255 as it rounds them). (ImageMagick
// 6.9's sixel reader, the other at hand, reads every image as black, its own included.)
TEST_F(Terminal, SixelReadBack) {
  if (shell("command -v sixel2png").empty()) GTEST_SKIP() << "no sixel2png (libsixel-bin)";
  std::string dir = testing::TempDir() + "sixel." + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  for (long n : {40, 130}) {
    frameno(n);
    for (pixelplace p : {pixelplace{0, 0, 640, 480}, pixelplace{0, 0, 1280, 960}, pixelplace{0, 0, 200, 150}}) {
      std::string s;
      sixelencode(six, pcframe(), s, p, true);
      size_t at = s.find("\033P"), end = s.find("\033\\", at);
      ASSERT_NE(end, std::string::npos);
      std::ofstream(dir + "/frame.six", std::ios::binary) << s.substr(at, end + 2 - at);
      shell("sixel2png <" + dir + "/frame.six >" + dir + "/frame.png");
      std::string png = slurp(dir + "/frame.png");
      png_image img{};
      img.version = PNG_IMAGE_VERSION;
      ASSERT_TRUE(png_image_begin_read_from_memory(&img, png.data(), png.size())) << p.w << "x" << p.h;
      img.format = PNG_FORMAT_RGB;
      std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(img));
      ASSERT_TRUE(png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr));
      ASSERT_EQ(std::tie(img.width, img.height), std::tie(p.w, p.h));
      int wrong = 0;
      for (int y = 0; y < p.h; y++)
        for (int x = 0; x < p.w; x++) {
          std::array<int, 3> want = percent(vm.dac[screen[y * 200 / p.h * 320 + x * 320 / p.w]]);
          for (int k = 0; k < 3; k++) wrong += rgb[(size_t(y) * p.w + x) * 3 + k] != (want[k] * 255 + 50) / 100;
        }
      EXPECT_EQ(wrong, 0) << p.w << "x" << p.h << " frame " << n;
    }
  }
  std::filesystem::remove_all(dir);
}

// A kitty image read back: the keys of its first chunk, and its payload (a PNG) as RGB pixels
// of w x h; false when it is not what we send.
static bool readkitty(const std::string &s, std::map<std::string, std::string> &keys, std::vector<uint8_t> &rgb, int &w,
                      int &h, size_t &bytes) {
  std::string b64;
  keys.clear();
  for (size_t at = 0; (at = s.find("\033_G", at)) != std::string::npos;) {
    size_t semi = s.find(';', at), end = s.find("\033\\", at);
    if (semi > end) return false;
    std::string control = s.substr(at + 3, semi - at - 3), more;
    for (size_t k = 0; k < control.size();) {
      size_t comma = std::min(control.find(',', k), control.size()), eq = control.find('=', k);
      std::string key = control.substr(k, eq - k), value = control.substr(eq + 1, comma - eq - 1);
      if (key == "m") more = value;
      else if (b64.empty()) keys[key] = value;
      k = comma + 1;
    }
    b64 += s.substr(semi + 1, end - semi - 1);
    at = end;
    if (more == "0") break;
  }
  static const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<uint8_t> png;
  uint32_t v = 0;
  int bits = 0;
  for (char c : b64) {
    if (c == '=') break;
    size_t d = digits.find(c);
    if (d == std::string::npos) return false;
    v = v << 6 | uint32_t(d), bits += 6;
    if (bits >= 8) bits -= 8, png.push_back(uint8_t(v >> bits));
  }
  bytes = png.size();
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, png.data(), png.size())) return false;
  img.format = PNG_FORMAT_RGB;
  w = int(img.width), h = int(img.height);
  rgb.resize(PNG_IMAGE_SIZE(img));
  bool ok = png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr);
  png_image_free(&img);
  return ok;
}

// A kitty frame is the picture as a PNG, placed at its cell as image 1, placement 1 (each frame
// replaces the last), answers suppressed, the cursor left where it was.
TEST_F(Terminal, KittyFrameIsThePicture) {
  uint8_t colours[256][3];
  struct {
    bool flat;
    pixelplace p;
  } cases[] = {{false, {3, 2, 320, 240}}, {false, {0, 0, 1280, 960}}, {false, {1, 1, 7, 5}}, {true, {0, 0, 640, 480}}};
  for (auto [flat, p] : cases) {
    frameno(40);
    if (flat) memset(screen, 5, 64000);
    for (int n = 0; n < 256; n++)
      for (int c = 0; c < 3; c++) colours[n][c] = widen(vm.dac[n][c]);
    std::string s;
    kittyencode(kit, pcframe(), s, p, false);
    EXPECT_EQ(s.rfind("\033[?2026h\033[" + std::to_string(p.row + 1) + ";" + std::to_string(p.col + 1) + "H\033_G", 0),
              0u);
    std::map<std::string, std::string> keys;
    std::vector<uint8_t> data;
    int w = 0, h = 0;
    size_t bytes = 0;
    ASSERT_TRUE(readkitty(s, keys, data, w, h, bytes)) << p.w;
    EXPECT_EQ(keys["a"] + keys["f"] + keys["i"] + keys["p"] + keys["q"] + keys["C"],
              "T100112"
              "1");
    ASSERT_EQ(std::pair(w, h), std::pair(p.w, p.h));
    if (flat) {
      EXPECT_LT(bytes, size_t(p.w) * p.h / 100);  // one colour takes next to nothing
    }
    int wrong = 0;
    for (int y = 0; y < p.h; y++)
      for (int x = 0; x < p.w; x++)
        wrong += memcmp(&data[(size_t(y) * p.w + x) * 3], colours[screen[y * 200 / p.h * 320 + x * 320 / p.w]], 3) != 0;
    EXPECT_EQ(wrong, 0) << p.w << "x" << p.h;
  }
}

// The terminal's answers: kitty's, the device attributes (sixel is 4 among them), the sizes in
// pixels; anything else typed meanwhile is kept for the keys, and a part answer waits.
TEST(TerminalAnswers, Read) {
  struct {
    const char *in;
    bool whole;
    bool done, kitty, sixel;
    int cellw, cellh, textw, texth;
    const char *other;
    int registers = 0, maxw = 0, maxh = 0;
    bool shared = false, largest = false;
  } cases[] = {
      {"\033_Gi=31;OK\033\\\033[?62;22c", true, true, true, false, 0, 0, 0, 0, ""},
      {"\033_Gi=31;ENOTSUPPORTED:no\033\\\033[?62c", true, true, false, false, 0, 0, 0, 0, ""},
      {"\033[4;600;800t\033[6;20;10t\033[?63;1;2;4;6c", true, true, false, true, 10, 20, 800, 600, ""},
      {"\033[?1;0;256S\033[?2;0;1000;900S\033[?64;4c", true, true, false, true, 0, 0, 0, 0, "", 256, 1000, 900, false,
       true},
      {"\033[?2;0;99999;99999S\033[?64;4c", true, true, false, true, 0, 0, 0, 0, "", 0, 0, 0, false, true},  // past any
      {"\033[?2;3;0S\033[?64;4c", true, true, false, true, 0, 0, 0, 0, "\033[?2;3;0S"},  // a failure: for the keys
      {"\033[?1070;1$y\033[?64;4c", true, true, false, true, 0, 0, 0, 0, "", 0, 0, 0, true},
      {"\033[?1070;3$y\033[?64;4c", true, true, false, true, 0, 0, 0, 0, "", 0, 0, 0, false},  // always private
      {"\033[?1070;0$y\033[?64;4c", true, true, false, true, 0, 0, 0, 0, "", 0, 0, 0, false},  // not known
      {"\033[?64;44c", true, true, false, false, 0, 0, 0, 0, ""},                              // 44 is not 4
      {"x\033[A\033[?1;2c", true, true, false, false, 0, 0, 0, 0, "x\033[A"},                  // keys typed meanwhile
      {"\033[?62;4", false, false, false, false, 0, 0, 0, 0, ""},                              // not complete yet
      {"\033_Gi=31;OK", false, false, false, false, 0, 0, 0, 0, ""},
      {"\033", false, false, false, false, 0, 0, 0, 0, ""},
      {"", true, false, false, false, 0, 0, 0, 0, ""}};
  for (auto c : cases) {
    termanswers a;
    std::string other;
    size_t used = termreplies(reinterpret_cast<const uint8_t *>(c.in), strlen(c.in), a, other);
    EXPECT_EQ(used, c.whole ? strlen(c.in) : 0) << c.in + 1;
    EXPECT_EQ(std::tie(a.done, a.kitty, a.sixel), std::tie(c.done, c.kitty, c.sixel)) << c.in + 1;
    EXPECT_EQ(std::tie(a.cellw, a.cellh, a.textw, a.texth), std::tie(c.cellw, c.cellh, c.textw, c.texth)) << c.in + 1;
    EXPECT_EQ(other, c.other) << c.in + 1;
    EXPECT_EQ(std::tie(a.registers, a.maxw, a.maxh, a.shared), std::tie(c.registers, c.maxw, c.maxh, c.shared))
        << c.in + 1;
    EXPECT_EQ(a.largest, c.largest) << c.in + 1;
  }
}

static std::string repeated(const std::string &s, int n) {
  std::string all;
  while (n--) all += s;
  return all;
}

TEST(TerminalKeys, EscapeSequences) {
  struct {
    const char *seq;
    int used, scan;
  } cases[] = {
      {"[A", 2, 0x48},   {"[B", 2, 0x50},  {"[C", 2, 0x4D},   {"[D", 2, 0x4B},    {"OA", 2, 0x48},
      {"OD", 2, 0x4B},   {"[H", 2, 0x47},  {"[F", 2, 0x4F},   {"OH", 2, 0x47},    {"[1~", 3, 0x47},
      {"[4~", 3, 0x4F},  {"[2~", 3, 0x52}, {"[3~", 3, 0x53},  {"[5~", 3, 0x49},   {"[6~", 3, 0x51},
      {"OP", 2, 0x3B},   {"OS", 2, 0x3E},  {"[11~", 4, 0x3B}, {"[15~", 4, 0x3F},  {"[17~", 4, 0x40},
      {"[21~", 4, 0x44}, {"[[A", 3, 0x3B}, {"[[E", 3, 0x3F},  {"[1;5A", 5, 0x48}, {"[3;2~", 5, 0x53},  // with modifiers
      {"[23~", 4, 0},    {"[24~", 4, 0},                   // F11, F12: consumed, nothing for DOS
      {"[", 0, 0},       {"[1", 0, 0},     {"[15", 0, 0},  // not complete yet
      {"x", 0, 0}};
  for (auto c : cases) {
    uint8_t scan = 0xEE;
    int used = termsequence(reinterpret_cast<const uint8_t *>(c.seq), strlen(c.seq), scan);
    EXPECT_EQ(used, c.used) << c.seq;
    if (c.used) {
      EXPECT_EQ(scan, c.scan) << c.seq;
    }
  }
}

// Bytes that reach the keys' reader ms after the part before them.
struct part {
  int ms;
  std::string bytes;
};

// Feeds the parts to r at their times, then lets every wait run out: all the bytes fed.
static std::string feedparts(termkeys &r, std::deque<uint8_t> &keys, const std::vector<part> &parts) {
  int64_t now = 1000000000;
  std::string all;
  for (auto &p : parts) {
    now += p.ms * int64_t(1000000);
    r.expire(now, keys);
    for (char b : p.bytes) r.feed(uint8_t(b), now, keys);
    all += p.bytes;
  }
  r.expire(now + 10000000000, keys);
  return all;
}

// The terminal's bytes through the keys' reader, in parts that come ms after the one before:
// keys as DOS reads them, and the terminal's replies, whole or cut in two, dropped.
TEST(TerminalKeys, RepliesAreNoKeys) {
  using namespace std::string_literals;
  struct {
    std::vector<part> parts;
    std::string keys;
  } cases[] = {
      // keys, as they always were
      {{{0, "x"}}, "x"},
      {{{0, "\033"}}, "\033"},                 // Esc alone
      {{{0, "\033"}, {20, "[A"}}, "\0\x48"s},  // Up, its ESC a little ahead
      {{{0, "\033"}, {40, "[A"}}, "\033[A"},   // Esc, then [ and A
      {{{0, "\033[A"}}, "\0\x48"s},
      {{{0, "\033OP"}}, "\0\x3B"s},
      {{{0, "\033[15~"}}, "\0\x3F"s},
      {{{0, "\033[1;5A"}}, "\0\x48"s},
      {{{0, "\033[[A"}}, "\0\x3B"s},
      {{{0, "\033[R"}}, "\0\x3D"s},  // F3 as some send it
      {{{0, "\033[24~"}}, ""},       // F12: nothing for DOS
      {{{0, "\033x"}}, "\033x"},
      {{{0, "\033P"}}, "\033P"},  // Alt with x, with P
      {{{0, "\033\033"}}, "\033\033"},
      {{{0, "\033[2$"}}, "\033[2$"},  // not complete: as typed
      {{{0, "\033[A\033[B"}}, "\0\x48\0\x50"s},
      // replies: device attributes, sizes, sixel's registers and largest image, a mode's state
      {{{0, "\033[?62;22c"}}, ""},
      {{{0, "\033[?64;1;2;4;6;9;15;16;17;18;21;22;28c"}}, ""},
      {{{0, "\033[>41;390;0c"}}, ""},
      {{{0, "\033[4;600;800t\033[6;20;10t\033[8;40;120t"}}, ""},
      {{{0, "\033[?1;0;256S\033[?2;0;1000;1000S\033[?2;3;0S"}}, ""},
      {{{0, "\033[?1070;1$y\033[1070;2$y"}}, ""},
      {{{0, "\033[12;40R"}}, ""},  // where the cursor is
      // strings: kitty's replies, DCS, OSC ended by ST or BEL
      {{{0, "\033_Gi=31;OK\033\\"}}, ""},
      {{{0, "\033_Gi=31;ENOTSUPPORTED:the long reason why, longer than any key's\033\\"}}, ""},
      {{{0, "\033P1$r0m\033\\"}}, ""},
      {{{0, "\033]11;rgb:0000/0000/0000\007\033]10;rgb:ffff/ffff/ffff\033\\"}}, ""},
      // replies among keys, cut in two, cut short
      {{{0, "\033[?62cq"}}, "q"},
      {{{0, "\033[A\033[?62c"}}, "\0\x48"s},
      {{{0, "\033[?62c\033"}}, "\033"},
      {{{0, "\033_Gi=31;O"}, {100, "K\033\\x"}}, "x"},
      {{{0, "\033_Gi=31;OK\033"}, {100, "\\x"}}, "x"},
      {{{0, "\033[?62;"}, {100, "22cx"}}, "x"},
      {{{0, "\033[?62;"}, {2000, "x"}}, "x"},  // its rest never came: dropped
      {{{0, "\033Pabc\033[A"}}, "\0\x48"s},    // a string left for a key
      // replies longer than any key's: dropped whole, however long
      {{{0, "\033[?" + repeated("1;", 300) + "4cx"}}, "x"},
      {{{0, "\033[" + repeated("1;", 300) + "4tx"}}, "x"},
      {{{0, "\033[?" + repeated("9", 100000) + "cx"}}, "x"},
      // a string that never ends does not swallow the keys for ever
      {{{0, "\033_G" + repeated("A", 5000)}, {100, "x"}}, "x"},
      {{{0, "\033]" + repeated("A", 5000)}, {100, "x"}}, "x"},
      // 8-bit introducers and terminator, as ESC and a byte
      {{{0, "\x9b?62;22cx"}}, "x"},
      {{{0, "\x9f"
            "Gi=31;OK\x9cx"}},
       "x"},
      {{{0, "\x90>|XTerm(379)\x9c\x9d"
            "11;rgb:0/0/0\007x"}},
       "x"},
      {{{0, "\xc4\x9b"}}, "\xc4\x9b"}};  // inside a character: no introducer
  for (auto &c : cases) {
    termkeys r;
    std::deque<uint8_t> keys;
    std::string all = feedparts(r, keys, c.parts);
    EXPECT_EQ(std::string(keys.begin(), keys.end()), c.keys) << all.substr(1);
    EXPECT_EQ(r.deadline(), INT64_MAX) << all.substr(1);
  }
}

// The replies the keys' reader drops whole go to the display, in the order they came; keys
// never do, nor strings, nor a reply cut short or too long for any key's sequence; no more than
// 4096 bytes of them wait to be read.
TEST(TerminalKeys, RepliesAreHandedOver) {
  using namespace std::string_literals;
  struct {
    std::vector<part> parts;
    std::string keys, replies;
  } cases[] = {
      {{{0, "\033[4;600;1000t\033[6;20;10t"}}, "", "\033[4;600;1000t\033[6;20;10t"},
      {{{0, "x\033[?2;0;2000;1200Sy"}}, "xy", "\033[?2;0;2000;1200S"},
      {{{0, "\033[?2;0;2000"}, {100, ";1200S"}}, "", "\033[?2;0;2000;1200S"},  // cut in two on the way
      {{{0, "\033[?2;0;2000"}, {2000, "x"}}, "x", ""},                         // its rest never came
      {{{0, "\x9b"
            "6;20;10t"}},
       "",
       "\033[6;20;10t"},  // 8-bit introducer
      {{{0, "\033[?" + repeated("1;", 300) + "4cx"}}, "x", ""},
      {{{0, "\033_Gi=31;OK\033\\\033P>|foot(1.13.1)\033\\"}}, "", ""},
      {{{0, "\033[A\033[15~\033[1;5A"}}, "\0\x48\0\x3F\0\x48"s, ""},
      {{{0, repeated("\033[6;20;10t", 500)}}, "", repeated("\033[6;20;10t", 409)}};  // 10 bytes each
  for (auto &c : cases) {
    termkeys r;
    std::deque<uint8_t> keys;
    std::string all = feedparts(r, keys, c.parts);
    EXPECT_EQ(std::string(keys.begin(), keys.end()), c.keys) << all.substr(1, 60);
    EXPECT_EQ(r.replies, c.replies) << all.substr(1, 60);
  }
}

// --- on a terminal of our own ---

// The demo on a pseudo-terminal that this test plays: it answers the demo's questions with
// answer (nothing, for a terminal that answers nothing), those asked after a resize with
// again, each time they are asked, and types what the test says.
struct ptyrun {
  folder dir;
  int master = -1;
  pid_t pid = -1;
  std::string seen;  // all the demo wrote
  ptyrun(const std::vector<std::string> &env, winsize ws) {
    pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
      if (chdir(dir.path.c_str()) != 0) _exit(127);
      unsetenv("TMUX"), unsetenv("STY");
      setenv("TERM", "xterm-256color", 1), setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      setenv("QUELT_DISPLAY", "terminal", 1);
      for (auto &e : env) putenv(strdup(e.c_str()));
      execl(quelt.c_str(), quelt.c_str(), nullptr);
      _exit(127);
    }
  }
  ~ptyrun() {
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
    if (master >= 0) close(master);
  }
  std::string later;  // the rest of the answer, laterms after the first part
  int laterms = 500;
  std::string second;  // the answer to the sixel questions, when they are asked
  std::string again;   // the answer to the questions asked after a resize
  int askedagain = 0;  // how often they were asked
  size_t againat = 0;  // where they are looked for next
  // Reads for up to ms, or until done says so; answers the questions once when they come.
  template <class F>
  bool readuntil(int ms, const std::string &answer, F done) {
    static const auto never = std::chrono::steady_clock::time_point::max();
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms), rest = never;
    while (!done()) {
      auto now = std::chrono::steady_clock::now();
      if (now >= rest) {
        EXPECT_EQ(write(master, later.data(), later.size()), ssize_t(later.size()));
        rest = never;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(std::min(end, rest) - now).count();
      if (now >= end) return false;
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, int(left) + 1) <= 0) continue;
      char buf[65536];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) return done();
      bool asked = seen.find(termasking()) != std::string::npos;
      bool sixelasked = seen.find(termasking(sixelquestions)) != std::string::npos;
      seen.append(buf, size_t(n));
      if (!sixelasked && seen.find(termasking(sixelquestions)) != std::string::npos && !second.empty()) {
        EXPECT_EQ(write(master, second.data(), second.size()), ssize_t(second.size()));
      }
      if (!asked && seen.find(termasking()) != std::string::npos) {
        if (!answer.empty()) {
          EXPECT_EQ(write(master, answer.data(), answer.size()), ssize_t(answer.size()));
        }
        if (!later.empty()) rest = std::chrono::steady_clock::now() + std::chrono::milliseconds(laterms);
      }
      if (size_t start = seen.find(termasking()); start != std::string::npos) {  // after the start's
        // the questions asked again (the sixel ones begin so too)
        const std::string q = termasking(resizequestions);
        againat = std::max(againat, start + termasking().size());
        for (size_t at; (at = seen.find(q, againat)) != std::string::npos; againat = at + q.size()) {
          askedagain++;
          if (!again.empty()) {
            EXPECT_EQ(write(master, again.data(), again.size()), ssize_t(again.size()));
          }
        }
        againat = std::max(againat, seen.size() - std::min(seen.size(), q.size()));
      }
    }
    return true;
  }
  int status() {
    int st = -1;
    waitpid(pid, &st, 0);
    pid = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
};

// How the terminal draws, by what it answers (or what is set): kitty first, then sixel, else
// half blocks; nothing asked where the answer is known or not wanted; the answers neither
// shown nor taken as keys; the terminal's image memory freed at the end.
TEST(TerminalDrawing, ChosenByAsking) {
  const std::string kittyok = "\033_Gi=31;OK\033\\", cell = "\033[6;20;10t", sixel = "\033[?63;1;4;22c",
                    plain = "\033[?62;22c";
  // second: the answer to the sixel questions, asked of a terminal that draws sixel and not kitty images
  struct {
    const char *name;
    std::vector<std::string> env;
    std::string answer;
    bool pixels, asks;
    const char *draws;
    std::string later = "";
    int palettes = 0;
    std::string second = "";
  } cases[] = {
      {"silent", {}, "", false, true, "\xE2\x96\x80"},
      {"plain", {}, cell + plain, false, true, "\xE2\x96\x80"},
      {"sixel", {}, cell + sixel, false, true, "\033P0;1;0q", "", 2, sixel},  // the colours with every image
      {"sixel, shared registers",
       {},
       cell + sixel,
       false,
       true,
       "\033P0;1;0q",
       "",
       1,
       "\033[?1070;1$y" + sixel},  // once
      {"sixel, text area", {}, "\033[4;480;800t" + sixel, false, true, "\033P0;1;0q", "", 0, sixel},
      {"sixel, no size", {}, sixel, false, true, "\xE2\x96\x80", "", 0, sixel},
      {"sixel, size from the pty", {}, sixel, true, true, "\033P0;1;0q", "", 0, sixel},
      {"sixel, slowly", {}, cell, false, true, "\033P0;1;0q", sixel, 0, sixel},  // the rest after 0.5 s
      {"kitty", {}, kittyok + cell + plain, false, true, "\033_Ga=T"},
      {"kitty and sixel", {}, kittyok + cell + sixel, false, true, "\033_Ga=T"},
      {"sixel, 16 registers", {}, cell + sixel, false, true, "\xE2\x96\x80", "", 0, "\033[?1;0;16S" + sixel},
      {"sixel, 256 registers", {}, cell + sixel, false, true, "\033P0;1;0q", "", 0, "\033[?1;0;256S" + sixel},
      {"kitty refused", {}, "\033_Gi=31;EINVAL:no\033\\" + cell + sixel, false, true, "\033P0;1;0q", "", 0, sixel},
      {"tmux", {"TMUX=/tmp/x,1,0"}, kittyok + cell + sixel, false, false, "\xE2\x96\x80"},
      {"screen", {"TERM=screen-256color"}, kittyok + cell + sixel, false, false, "\xE2\x96\x80"},
      {"blocks forced", {"QUELT_DISPLAY=terminal:blocks"}, kittyok + cell + sixel, false, false, "\xE2\x96\x80"},
      {"sixel forced", {"QUELT_DISPLAY=terminal:sixel"}, cell + plain, false, true, "\033P0;1;0q", "", 0, plain},
      {"kitty forced, size known", {"QUELT_DISPLAY=terminal:kitty"}, "", true, false, "\033_Ga=T"},
      {"kitty forced in tmux", {"TMUX=/tmp/x,1,0", "QUELT_DISPLAY=terminal:kitty"}, "", true, false, "\033_Ga=T"}};
  for (auto &c : cases) {
    winsize ws{30, 100, 0, 0};
    if (c.pixels) ws.ws_xpixel = 1000, ws.ws_ypixel = 600;
    ptyrun t(c.env, ws);
    t.later = c.later, t.second = c.second;
    bool drew = t.readuntil(20000, c.answer, [&] { return t.seen.find(c.draws) != std::string::npos; });
    ASSERT_TRUE(drew) << c.name << ": " << t.seen.substr(0, 200);
    std::string asked = termasking() + (c.second.empty() ? "" : termasking(sixelquestions));
    EXPECT_EQ(t.seen.rfind(asked, 0) == 0, c.asks) << c.name;
    if (c.asks) {  // the questions, then at once the alternate screen: nothing in between
      EXPECT_EQ(t.seen.find("\033[?1049h"), asked.size()) << c.name;
    }
    for (const char *other : {"\xE2\x96\x80", "\033P0;1;0q", "\033_Ga=T"}) {
      if (strcmp(other, c.draws)) {
        EXPECT_EQ(t.seen.find(other), std::string::npos) << c.name << " draws " << other + 1;
      }
    }
    // the answers did not end the demo as keys would: it runs until one is typed
    t.readuntil(300, "", [] { return false; });
    ASSERT_EQ(waitpid(t.pid, nullptr, WNOHANG), 0) << c.name;
    EXPECT_EQ(write(t.master, "x", 1), 1);
    t.readuntil(20000, "", [] { return false; });
    EXPECT_EQ(t.status(), 0) << c.name;
    EXPECT_EQ(t.seen.find("?6"), std::string::npos) << c.name << ": an answer echoed";
    size_t left = t.seen.rfind("\033[?1049l");
    ASSERT_NE(left, std::string::npos) << c.name;
    if (c.palettes) {  // how often the colours were sent: with the first image only, or with each
      size_t images = 0, palettes = 0;
      for (size_t at = 0; (at = t.seen.find("\033P0;1;0q", at)) != std::string::npos; at++) images++;
      for (size_t at = 0; (at = t.seen.find("#255;2;", at)) != std::string::npos; at++) palettes++;
      EXPECT_GT(images, 1u) << c.name;
      EXPECT_EQ(palettes, c.palettes == 1 ? 1 : images) << c.name;
    }
    std::string sixelback = strstr(c.draws, "P0") ? "\033[?1070r" : "";  // shared sixel registers undone
    // after the screen is back: what was said while the picture was up, then the credit line
    EXPECT_EQ(t.seen.substr(left + 8),
              sixelback + "quelt: no quelt.bmp in this folder; showing the built-in picture\r\n" + credit + "\r\n")
        << c.name;
    EXPECT_EQ(t.seen.find(kittyfree) != std::string::npos, strstr(c.draws, "_G") != nullptr) << c.name;
  }
}

// Answers that come after the wait (over a slow link), or again, or unasked while the demo
// runs, are no keys: it runs on, nothing of them shows, and a key still ends it.
// The largest memory the process has held, in kB (0: not known).
static long peakkb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// Sizes no screen has, in answers or in the terminal's own count of pixels, are no answer: the
// demo draws what it would with none, in little memory, and a key ends it at once. xterm draws
// no sixel image past its largest (1000 x 1000 unless it says otherwise).
TEST(TerminalDrawing, SizesNoScreenHasAreNoAnswer) {
  const std::string kittyok = "\033_Gi=31;OK\033\\", sixel = "\033[?63;1;4;22c", plain = "\033[?62;22c";
  const std::string xterm = "\033P>|XTerm(379)\033\\";
  struct {
    const char *name;
    std::string answer, second;
    unsigned short cols, rows, xpixel, ypixel;
    const char *draws;
    int most = 0;
  } cases[] = {
      {"kitty, 99999-pixel cells", kittyok + "\033[6;99999;99999t" + plain, "", 100, 30, 0, 0, "\xE2\x96\x80"},
      {"kitty, 5000-pixel cells", kittyok + "\033[6;5000;5000t" + plain, "", 100, 30, 0, 0, "\xE2\x96\x80"},
      {"sixel, the largest cells", "\033[6;2147483647;2147483647t" + sixel, sixel, 100, 30, 0, 0, "\xE2\x96\x80"},
      {"sixel, a text area past any screen", "\033[4;99999;99999t" + sixel, sixel, 100, 30, 0, 0, "\xE2\x96\x80"},
      {"sixel, a 65535-pixel window", sixel, sixel, 100, 30, 65535, 65535, "\xE2\x96\x80"},
      {"sixel, the largest image past any screen", sixel, "\033[?2;0;99999;99999S" + sixel, 173, 62, 1384, 992,
       "\033P0;1;0q", 1280},
      {"xterm, its largest image unsaid", xterm + sixel, sixel, 173, 62, 1384, 992, "\033P0;1;0q", 1000},
      {"xterm, its largest image said", xterm + sixel, "\033[?2;0;2000;2000S" + sixel, 173, 62, 1384, 992,
       "\033P0;1;0q", 1280}};
  for (auto &c : cases) {
    winsize ws{c.rows, c.cols, c.xpixel, c.ypixel};
    ptyrun t({}, ws);
    t.second = c.second;
    bool drew = t.readuntil(20000, c.answer, [&] { return t.seen.find(c.draws) != std::string::npos; });
    ASSERT_TRUE(drew) << c.name << ": " << t.seen.substr(0, 300);
    if (c.most) {  // every image's size, from its raster attributes
      size_t at = t.seen.find("\033P0;1;0q\"1;1;");
      ASSERT_NE(at, std::string::npos) << c.name;
      int w = 0, h = 0;
      ASSERT_EQ(sscanf(t.seen.c_str() + at + 13, "%d;%d", &w, &h), 2) << c.name;
      EXPECT_LE(std::max(w, h), 1280) << c.name;
      EXPECT_GE(w, c.most * 3 / 4) << c.name;  // still the largest that fits
      EXPECT_LE(w, c.most) << c.name;
    }
    t.readuntil(300, "", [] { return false; });  // a few frames
    long kb = peakkb(t.pid);
    EXPECT_LT(kb, 400000) << c.name << ": " << kb << " kB";
    auto typed = std::chrono::steady_clock::now();
    EXPECT_EQ(write(t.master, "x", 1), 1);
    t.readuntil(20000, "", [&] { return t.seen.find(credit) != std::string::npos; });
    EXPECT_EQ(t.status(), 0) << c.name;
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - typed).count();
    EXPECT_LT(took, 3000) << c.name << ": from the key to the end";
  }
}

TEST(TerminalDrawing, LateAnswersAreNoKeys) {
  const std::string all = "\033_Gi=31;OK\033\\\033[4;600;1000t\033[6;20;10t\033[?1;0;256S\033[?2;0;1000;1000S"
                          "\033[?1070;1$y\033[?63;1;4;22c";
  const std::string unasked = "\033[12;40R\033P1$r0m\033\\\033]11;rgb:0000/0000/0000\007\033[?62;22c";
  struct {
    const char *name;
    std::string first, later;
    int laterms;
    std::string meanwhile;
  } cases[] = {
      {"0.5 s late", "", all, 500, ""},
      {"1.5 s late", "", all, 1500, ""},
      {"begun in time, the rest 1.5 s late", "\033_Gi=31;OK\033\\", all, 1500, ""},
      {"cut in two at the wait's end", "\033_Gi=31;OK\033\\\033[6;20", ";10t" + all, 1500, ""},
      {"again and unasked, while it runs", all, "", 0, all + unasked}};
  for (auto &c : cases) {
    ptyrun t({}, winsize{30, 100, 0, 0});
    t.later = c.later, t.laterms = c.laterms;
    auto frames = [&] {
      size_t n = 0;
      for (size_t at = 0; (at = t.seen.find("\033[?2026h", at)) != std::string::npos; at++) n++;
      return n;
    };
    ASSERT_TRUE(t.readuntil(20000, c.first, [&] { return frames() > 0; })) << c.name;
    if (!c.later.empty()) {  // until the rest has been sent
      auto sent = std::chrono::steady_clock::now() + std::chrono::milliseconds(c.laterms + 100);
      t.readuntil(20000, "", [&] { return std::chrono::steady_clock::now() >= sent; });
    }
    ASSERT_EQ(write(t.master, c.meanwhile.data(), c.meanwhile.size()), ssize_t(c.meanwhile.size()));
    // the demo has read all of it and drawn on for a while
    int slave = open(ptsname(t.master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    int waiting = -1;
    EXPECT_TRUE(t.readuntil(20000, "", [&] { return ioctl(slave, FIONREAD, &waiting) == 0 && waiting == 0; }))
        << c.name;
    close(slave);
    size_t drawn = frames();
    EXPECT_TRUE(t.readuntil(20000, "", [&] { return frames() >= drawn + 10; })) << c.name << ": ended";
    ASSERT_EQ(waitpid(t.pid, nullptr, WNOHANG), 0) << c.name;
    EXPECT_EQ(write(t.master, "x", 1), 1);
    t.readuntil(20000, "", [] { return false; });
    EXPECT_EQ(t.status(), 0) << c.name;
    for (const char *shown : {"i=31;OK", "20;10t", "?63;", "?62;", "rgb:", "1$r", "^["})
      EXPECT_EQ(t.seen.find(shown), std::string::npos) << c.name << ": " << shown << " shown";
    EXPECT_EQ(t.seen.substr(t.seen.size() - credit.size() - 2), credit + "\r\n") << c.name;
  }
}

// Images follow the terminal's size: the next frame after a resize is cleared and fits anew.
TEST(TerminalDrawing, ImagesFollowAResize) {
  for (const char *how : {"sixel", "kitty"}) {
    ptyrun t({std::string("QUELT_DISPLAY=terminal:") + how}, winsize{30, 100, 1000, 600});  // cells of 10 x 20
    // sixel: 1000 x 580 pixels, then 2000 x 1180; kitty: 1000 x 600, then 2000 x 1200 (at cells 18, 3 and 20, 0)
    bool six = how == std::string("sixel");
    std::string first = six ? "\"1;1;640;480" : "\033[4;19H\033_Ga=T";
    std::string second = six ? "\"1;1;1280;960" : "\033[1;21H\033_Ga=T";
    ASSERT_TRUE(t.readuntil(20000, "", [&] { return t.seen.find(first) != std::string::npos; })) << how;
    winsize big{60, 200, 2000, 1200};
    ASSERT_EQ(ioctl(t.master, TIOCSWINSZ, &big), 0);
    size_t from = t.seen.size();
    ASSERT_TRUE(t.readuntil(20000, "", [&] { return t.seen.find(second, from) != std::string::npos; })) << how;
    size_t at = t.seen.find(second, from);
    EXPECT_NE(t.seen.rfind("\033[?2026h\033[0m\033[2J", at), std::string::npos) << how;
    EXPECT_EQ(write(t.master, "x", 1), 1);
    t.readuntil(20000, "", [] { return false; });
    EXPECT_EQ(t.status(), 0) << how;
  }
}

// The last image drawn whole in s from at on: its place (the cursor put before it, from 1) and
// its size, as sixel's raster attributes or the header of the PNG in kitty's first chunk say
// them; false when there is none yet.
struct drawnimage {
  int row = 0, col = 0, w = 0, h = 0;
  bool operator==(const drawnimage &o) const = default;
};
static bool lastimage(const std::string &s, size_t at, drawnimage &img) {
  size_t end = s.rfind("\033[?2026l");
  size_t open = end == std::string::npos ? end : s.rfind("\033[?2026h", end);
  if (open == std::string::npos || open < at) return false;
  std::string frame = s.substr(open, end - open);
  size_t image = std::min(frame.find("\033P0;1;0q"), frame.find("\033_Ga=T"));
  size_t cursor = frame.rfind('H', image), csi = frame.rfind("\033[", cursor);
  if (image == std::string::npos || cursor == std::string::npos || csi == std::string::npos ||
      sscanf(frame.c_str() + csi, "\033[%d;%dH", &img.row, &img.col) != 2)
    return false;
  if (frame[image + 1] == 'P') return sscanf(frame.c_str() + image + 8, "\"1;1;%d;%d", &img.w, &img.h) == 2;
  size_t data = frame.find(';', image);  // the PNG's first 24 bytes: signature, IHDR, width, height
  static const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<uint8_t> head;
  uint32_t v = 0;
  for (size_t k = data + 1, bits = 0; k < frame.size() && head.size() < 24; k++) {
    size_t d = digits.find(frame[k]);
    if (d == std::string::npos) return false;
    v = v << 6 | uint32_t(d), bits += 6;
    if (bits >= 8) bits -= 8, head.push_back(uint8_t(v >> bits));
  }
  if (head.size() < 24 || memcmp(head.data() + 12, "IHDR", 4)) return false;
  auto be = [&](int k) { return int(head[k] << 24 | head[k + 1] << 16 | head[k + 2] << 8 | head[k + 3]); };
  img.w = be(16), img.h = be(20);
  return true;
}

// After each resize the terminal is asked again, without waiting, for its cell and its text
// area, and for sixel its largest image; the answers come among the keys and re-plan the
// image, bounded as the start's are (a size no screen has is no answer); they are no keys, and
// nothing of them shows. A terminal that keeps no count of pixels in its size (these do not)
// says its cell only so.
TEST(TerminalDrawing, ImagesFollowTheAnswersAfterAResize) {
  const std::string cell = "\033[6;20;10t", sixel = "\033[?63;1;4;22c", plain = "\033[?62;22c", sixels = cell + sixel,
                    kitties = "\033_Gi=31;OK\033\\" + cell + plain, area = "\033[4;600;1000t",
                    largest = "\033[?1;0;256S\033[?2;0;700;500S" + sixel;
  // foot's answers once the window is 2000 x 1200: its largest image is the window; sizes no screen has
  const std::string window = "\033[4;1200;2000t\033[6;20;10t\033[?2;0;2000;1200S",
                    huge = "\033[6;5000;5000t\033[4;99999;99999t\033[?2;0;99999;99999S";
  struct {
    const char *name;
    std::string answer, second;  // at start (100 x 30 cells)
    unsigned short cols, rows;   // after the resize
    std::string again;           // the answer to the questions asked after it
    drawnimage before, after;    // the image at start, and once the answers are in
  } cases[] = {
      // sixel: at start 1000 x 580 pixels, and with largest no image past 700 x 500
      {"sixel, largest image: window", sixels, largest, 200, 60, window, {3, 19, 640, 480}, {6, 37, 1280, 960}},
      {"sixel, larger font", area + sixel, sixel, 50, 15, area, {3, 19, 640, 480}, {2, 10, 640, 480}},
      {"sixel, sizes no screen has", sixels, largest, 200, 60, huge, {3, 19, 640, 480}, {6, 37, 1280, 960}},
      {"sixel, nothing said", sixels, largest, 200, 60, "", {3, 19, 640, 480}, {18, 69, 640, 480}},
      {"kitty, larger font", kitties, "", 50, 15, "\033[6;40;20t", {4, 19, 640, 480}, {2, 10, 640, 480}},
      {"kitty, smaller font", kitties, "", 200, 60, "\033[6;10;5t", {4, 19, 640, 480}, {7, 37, 640, 480}}};
  for (auto &c : cases) {
    ptyrun t({}, winsize{30, 100, 0, 0});
    t.second = c.second, t.again = c.again;
    drawnimage img;
    ASSERT_TRUE(t.readuntil(20000, c.answer, [&] { return lastimage(t.seen, 0, img) && img == c.before; }))
        << c.name << ": at start " << img.w << "x" << img.h << " at " << img.row << ";" << img.col;
    EXPECT_EQ(t.askedagain, 0) << c.name;
    winsize grown{c.rows, c.cols, 0, 0};
    ASSERT_EQ(ioctl(t.master, TIOCSWINSZ, &grown), 0);
    size_t from = t.seen.size();
    img = {};
    EXPECT_TRUE(t.readuntil(20000, "", [&] { return lastimage(t.seen, from, img) && img == c.after; }))
        << c.name << ": after the resize " << img.w << "x" << img.h << " at " << img.row << ";" << img.col;
    EXPECT_EQ(t.askedagain, 1) << c.name;
    EXPECT_NE(t.seen.find("\033[?2026h\033[0m\033[2J", from), std::string::npos) << c.name << ": cleared";
    t.readuntil(300, "", [] { return false; });  // a few frames more: the answers did not end it
    ASSERT_EQ(waitpid(t.pid, nullptr, WNOHANG), 0) << c.name;
    EXPECT_EQ(write(t.master, "x", 1), 1);
    t.readuntil(20000, "", [] { return false; });
    EXPECT_EQ(t.status(), 0) << c.name;
    for (const char *shown : {"1200;2000t", "600;1000t", "40;20t", "10;5t", "99999;99999", "5000;5000t", "2000;1200S"})
      EXPECT_EQ(t.seen.find(shown), std::string::npos) << c.name << ": " << shown << " shown";
    EXPECT_EQ(t.seen.substr(t.seen.size() - credit.size() - 2), credit + "\r\n") << c.name;
  }
}

// A terminal that takes time to draw each sixel image, w x h / rate seconds (rate: pixels a
// second, 0: no time), reading nothing meanwhile, and answers each request for its device
// attributes once it has drawn what came before it. It keeps the widths of the images drawn,
// with when they came.
struct slowterminal {
  int master;
  double rate = 0;
  using clock = std::chrono::steady_clock;
  clock::time_point busy = clock::now();   // drawing until then
  std::vector<clock::time_point> answers;  // when each request asked for is answered
  std::string tail;                        // the last bytes read, for what a read cuts
  std::vector<std::pair<clock::time_point, int>> widths;
  // Reads (and draws) until done or limit; true when done, false at limit or the end.
  template <class F>
  bool readuntil(std::chrono::milliseconds limit, F done) {
    for (auto end = clock::now() + limit; !done();) {
      auto now = clock::now();
      while (!answers.empty() && answers.front() <= now) {
        EXPECT_EQ(write(master, "\033[?62;4c", 8), 8);
        answers.erase(answers.begin());
      }
      if (now >= end) return false;
      auto until = std::min(end, answers.empty() ? end : answers.front());
      if (busy > now) {  // drawing: nothing read
        std::this_thread::sleep_until(std::min(until, busy));
        continue;
      }
      pollfd p{master, POLLIN, 0};
      int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count()) + 1;
      if (poll(&p, 1, ms) <= 0) continue;
      char buf[65536];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) return done();
      std::string s = tail + std::string(buf, size_t(n));
      for (size_t at = 0; (at = s.find_first_of("\"\033", at)) != std::string::npos; at++) {
        int w, h;
        if (s[at] == '"' && at >= tail.size() && s.find(';', s.find(';', s.find(';', at) + 1) + 1) < s.size() &&
            sscanf(s.c_str() + at, "\"1;1;%d;%d", &w, &h) == 2) {
          busy = std::max(busy, clock::now()) +
                 std::chrono::microseconds(rate > 0 ? int64_t(double(w) * h / rate * 1e6) : 0);
          widths.push_back({clock::now(), w});
        } else if (s.compare(at, 3, "\033[c") == 0 && at + 3 > tail.size()) {
          answers.push_back(std::max(busy, clock::now()));
        }
      }
      tail = s.substr(s.size() - std::min<size_t>(s.size(), 16));
    }
    return true;
  }
  bool drawn(int w, size_t from) const {  // an image w wide among those from the from-th on
    for (size_t k = from; k < widths.size(); k++)
      if (widths[k].second == w) return true;
    return false;
  }
};

// Images at the largest multiple that the terminal takes at 60 frames a second: a terminal
// that draws 8 million pixels a second takes 640 x 480 at 26 a second and 320 x 240 at 104, so
// the images step down to 320 x 240, and back up once it draws at once; the animation keeps
// its 70.086 steps a second all the while, frames left out. A multiple set stays.
TEST(TerminalDrawing, ImagesAsLargeAsTheTerminalTakes) {
  const int steps = 700;  // 10 s of animation
  auto start = std::chrono::steady_clock::now();
  ptyrun t({"QUELT_DISPLAY=terminal:sixel", "QUELT_FRAMES=" + std::to_string(steps)}, winsize{30, 90, 900, 600});
  slowterminal term{t.master, 8e6, {}, {}, {}, {}};  // 900 x 580 pixels fit 640 x 480 at most
  ASSERT_TRUE(term.readuntil(std::chrono::seconds(20), [&] { return term.drawn(640, 0); })) << "no 640 x 480 at first";
  ASSERT_TRUE(term.readuntil(std::chrono::seconds(20), [&] { return term.drawn(320, 0); })) << "never smaller";
  size_t down = term.widths.size();
  term.readuntil(std::chrono::milliseconds(1500), [] { return false; });  // still slow
  term.rate = 0;
#ifdef NDEBUG
  EXPECT_TRUE(term.readuntil(std::chrono::seconds(20), [&] { return term.drawn(640, down); })) << "never larger again";
  term.readuntil(std::chrono::seconds(30), [] { return false; });  // to the end of the run
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GT(took, steps / 70.086 * 0.98);
  EXPECT_LT(took, steps / 70.086 * 1.08 + 0.5) << "the animation slowed";
#else
  // With the sanitizers the encoder alone takes about a retrace: frames are left out however
  // fast the terminal, and the animation slows with them; the step down is all there is to see.
  (void)down, (void)start;
  EXPECT_EQ(write(t.master, "x", 1), 1);
  term.readuntil(std::chrono::seconds(20), [] { return false; });
#endif
  EXPECT_EQ(t.status(), 0);
  for (auto &[when, w] : term.widths) EXPECT_TRUE(w == 320 || w == 640) << w;

  ptyrun fixed({"QUELT_DISPLAY=terminal:sixel:2"}, winsize{30, 90, 900, 600});
  slowterminal slow{fixed.master, 8e6, {}, {}, {}, {}};
  ASSERT_TRUE(slow.readuntil(std::chrono::seconds(20), [&] { return slow.widths.size() >= 50; }));
  EXPECT_FALSE(slow.drawn(320, 0)) << "the multiple set is kept";
  EXPECT_EQ(write(fixed.master, "x", 1), 1);
  slow.readuntil(std::chrono::seconds(20), [] { return false; });
  EXPECT_EQ(fixed.status(), 0);
}

// Ctrl-Z gives the terminal back (images freed, registers as they were) and the frame comes
// back cleared and whole, sixel's registers sent again; a signal that ends the run gives the
// terminal back too.
TEST(TerminalDrawing, ImagesThroughStopsAndSignals) {
  for (const char *how : {"sixel", "kitty"}) {
    bool six = how == std::string("sixel");
    ptyrun t({std::string("QUELT_DISPLAY=terminal:") + how}, winsize{30, 100, 1000, 600});
    std::string image = six ? "\033P0;1;0q" : "\033_Ga=T",
                whole = six ? "#255;2;" : "m=0;";  // its start; its colours or end
    std::string back = six ? "\033[?1049l\033[?1070r"
                           : std::string(kittyfree) + "\033[?2026l\033[0m\033[?25h\033[?1049l";
    ASSERT_TRUE(t.readuntil(20000, "", [&] { return t.seen.find(image) != std::string::npos; })) << how;
    size_t from = t.seen.size();
    kill(t.pid, SIGTSTP);  // its process group has no shell to stop it for: it goes on at once
    ASSERT_TRUE(t.readuntil(20000, "", [&] {
      size_t gave = t.seen.find(back, from);
      return gave != std::string::npos && t.seen.find(whole, t.seen.find(image, gave)) != std::string::npos;
    })) << how;
    size_t gave = t.seen.find(back, from), again = t.seen.find(image, gave);
    EXPECT_NE(t.seen.rfind("\033[?2026h\033[0m\033[2J", again), std::string::npos) << how << ": cleared first";
    from = t.seen.size();
    kill(t.pid, SIGTERM);
    t.readuntil(20000, "", [] { return false; });
    EXPECT_EQ(t.status(), 128 + SIGTERM) << how;
    EXPECT_NE(t.seen.find(back, from), std::string::npos) << how;
  }
}

// --- in tmux ---

// Waits up to five seconds for a condition.
template <class F>
static bool eventually(F f) {
  for (int k = 0; k < 100; k++) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// A terminal that has stopped reading (its window frozen, a pipe behind it full): a signal
// still ends the run, the recording is kept whole, and the terminal's settings are restored
// even though the sequences that give its screen back cannot be written.
TEST(TerminalDrawing, SignalsEndARunTheTerminalDoesNotRead) {
  struct {
    int sig;
    const char *record;
  } cases[] = {{SIGTERM, "stall.gif"}, {SIGINT, "stall.gif"}, {SIGTERM, ""}, {SIGINT, ""}};
  for (auto &c : cases) {
    ptyrun t({"QUELT_DISPLAY=terminal:blocks", std::string("QUELT_RECORD=") + c.record}, winsize{60, 200, 0, 0});
    int queued = 0;  // nothing is read: a frame of 200 x 60 cells is more than the terminal holds
    auto full = [&] { return ioctl(t.master, FIONREAD, &queued) == 0 && queued >= 4000; };
    auto recording = [&] {
      for (auto &n : t.dir.names())
        if (n.ends_with(".part")) return true;
      return !*c.record;
    };
    ASSERT_TRUE(eventually([&] { return full() && recording(); })) << queued << " bytes waiting";
    kill(t.pid, c.sig);
    int st = 0;
    bool ended = false;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !ended && std::chrono::steady_clock::now() < end;) {
      ended = waitpid(t.pid, &st, WNOHANG) == t.pid;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(ended) << strsignal(c.sig) << (*c.record ? ", recording" : "") << ": the run went on";
    t.pid = -1;
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == c.sig) << c.sig << " " << st;
    if (*c.record) {
      EXPECT_EQ(t.dir.names(), std::vector<std::string>{c.record}) << c.sig;
      std::string why;
      EXPECT_GT(readgif(t.dir / c.record, why).size(), 0u) << why;
    }
    int slave = open(ptsname(t.master), O_RDWR | O_NOCTTY);
    termios tio{};
    ASSERT_EQ(tcgetattr(slave, &tio), 0);
    close(slave);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), tcflag_t(ICANON | ECHO)) << c.sig << ": the settings were not restored";
  }
}

// The terminal closed under a run that ignores hangups (nohup): the display has gone, so the
// run ends all the same, as a hangup, with the recording kept.
TEST(TerminalDrawing, ClosedUnderNohupEndsTheRun) {
  struct sigaction ign {
  }, was{};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGHUP, &ign, &was);  // inherited by the run
  ptyrun t({"QUELT_DISPLAY=terminal:blocks", "QUELT_RECORD=closed.gif"}, winsize{24, 80, 0, 0});
  sigaction(SIGHUP, &was, nullptr);
  bool drew = t.readuntil(20000, "", [&] {  // a frame recorded: the colours and a picture are in
    for (auto &n : t.dir.names())
      if (n.ends_with(".part")) return std::filesystem::file_size(t.dir / n) > 2000;
    return false;
  });
  ASSERT_TRUE(drew);
  close(t.master);
  t.master = -1;
  int st = 0;
  bool ended = false;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       !ended && std::chrono::steady_clock::now() < end;) {
    ended = waitpid(t.pid, &st, WNOHANG) == t.pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(ended) << "the run went on without its terminal";
  t.pid = -1;
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGHUP) << st;
  EXPECT_EQ(t.dir.names(), std::vector<std::string>{"closed.gif"});
  std::string why;
  EXPECT_GT(readgif(t.dir / "closed.gif", why).size(), 0u) << why;
}

static bool havetmux() { return system("command -v tmux >/dev/null 2>&1") == 0; }

// The demo in a detached tmux pane of width x height, started by a script that notes the
// terminal's settings before and after, the exit status, and what typed-ahead byte is left.
struct pane {
  folder dir;
  std::string sock = "quelt-test-" + std::to_string(getpid()) + "-" + std::to_string(rand());
  int width, height;
  pane(int w, int h, const std::string &env = "", const std::string &bin = quelt, const std::string &picture = "",
       bool jobs = false, bool errors = false)
      : width(w), height(h) {
    if (!picture.empty()) std::ofstream(dir / "quelt.bmp") << picture;
    // jobs: job control on, as in a login shell: the demo gets a process group of its own, so
    // the terminal's Ctrl-Z reaches it, and the script can bring it back with fg. Off, the test
    // can stop and continue the demo behind the script's back.
    std::ofstream(dir / "run.sh")
        << (jobs ? "set -m\n" : "") << "cd " << dir.path << "\n"
        << "trap 'echo interrupted' INT  # the script goes on when Ctrl-C ends the demo\n"
        << "echo before-the-demo\n"
        << "stty -a > before.txt\n"
        << "env QUELT_DISPLAY=terminal ASAN_OPTIONS=detect_leaks=0 " << env << " " << bin
        << (errors ? "" : " 2>err.txt") << "\n"
        << "s=$?\n"
        << "if [ $s = 148 ]; then stty -a > stopped.txt; sleep 1; fg >/dev/null; s=$?; fi\n"
        << "echo $s > status.txt\n"
        << "stty -a > after.txt\n"
        << "rest=; read -r -t 1 -n 1 rest; printf %s \"$rest\" > rest.txt\n"
        << "touch done.txt; sleep 60\n";
    tmux("new-session -d -x " + std::to_string(w) + " -y " + std::to_string(h) + " 'bash --noprofile --norc " +
         (dir / "run.sh") + "'");
    for (int k = 0; k < 100 && demopid() <= 0 && access((dir / "done.txt").c_str(), F_OK) != 0; k++)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ~pane() { tmux("kill-server"); }
  std::string tmux(const std::string &args) {
    return shell("tmux -L " + sock + " -f /dev/null " + args + " 2>/dev/null");
  }
  pid_t demopid() {
    std::string sh = tmux("list-panes -F '#{pane_pid}'");
    return atoi(shell("pgrep -P " + std::to_string(atoi(sh.c_str())) + " -f " + QUELT_BIN_DIR).c_str());
  }
  bool finished() {
    for (int k = 0; k < 300; k++) {
      if (access((dir / "done.txt").c_str(), F_OK) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::string screen() { return tmux("capture-pane -p"); }
  bool alternate() { return tmux("display -p '#{alternate_on}'") == "1\n"; }
};

// The pane shows frame n of the demo, whole: the frame is found among the 256 of a cycle.
TEST_F(Terminal, PaneShowsAFrameOfTheDemo) {
  if (!havetmux()) GTEST_SKIP() << "tmux is not installed";
  pane panes[2] = {pane(90, 30), pane(90, 30, "COLORTERM=truecolor")};
  std::vector<grid> cycle[2];  // the frames of a cycle as each pane would show them, made as needed
  a = b = c = xs = 0;
  framestart();
  auto frame = [&](bool rgb, size_t n) -> const grid & {
    while (cycle[rgb].size() <= n) {
      framestep();
      drawframe();
      for (bool m : {false, true}) {
        std::string s;
        termencode(st, pcframe(), s, 90, 30, m, true);
        cycle[m].push_back(parse(s, 90, 30));
      }
    }
    return cycle[rgb][n];
  };
  for (bool rgb : {false, true}) {
    pane &p = panes[rgb];
    pid_t pid = p.demopid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(eventually([&] { return p.alternate(); }));
    long found = -1;
    for (int tries = 0; tries < 20 && found < 0; tries++) {
      kill(pid, SIGSTOP);
      std::string shown, last;  // once the pane has taken all the demo wrote, it holds still
      for (int k = 0; k < 20 && (shown.empty() || shown != last); k++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        last = shown, shown = p.tmux("capture-pane -e -p");
      }
      kill(pid, SIGCONT);
      grid g = parse(shown, 90, 30);
      for (long n = 1; n <= 256 && found < 0; n++)
        if (frame(rgb, n - 1) == g) found = n;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GT(found, 0) << (rgb ? "24-bit" : "256 colours");
    p.tmux("send-keys x");
    ASSERT_TRUE(p.finished());
    EXPECT_EQ(slurp(p.dir / "status.txt"), "0\n");
    EXPECT_FALSE(p.alternate());
    std::string text = p.screen();
    EXPECT_NE(text.find("before-the-demo\n" + credit + "\n"), std::string::npos) << text;
    EXPECT_EQ(slurp(p.dir / "before.txt"), slurp(p.dir / "after.txt"));
  }
}

TEST_F(Terminal, SignalsGiveTheTerminalBack) {
  if (!havetmux()) GTEST_SKIP() << "tmux is not installed";
  struct {
    const char *how;
    int sig;
  } cases[] = {{"C-c", SIGINT}, {"", SIGTERM}, {"", SIGHUP}, {"", SIGQUIT}, {"", SIGSEGV}};
  for (auto c : cases) {
    pane p(80, 24);
    pid_t pid = p.demopid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(eventually([&] { return p.alternate(); }));
    if (*c.how) p.tmux(std::string("send-keys ") + c.how);
    else kill(pid, c.sig);
    ASSERT_TRUE(p.finished()) << "signal " << c.sig;
    EXPECT_EQ(slurp(p.dir / "status.txt"), std::to_string(128 + c.sig) + "\n");
    EXPECT_FALSE(p.alternate()) << c.sig;
    EXPECT_EQ(slurp(p.dir / "before.txt"), slurp(p.dir / "after.txt")) << c.sig;
    EXPECT_EQ(p.screen().find("\xE2\x96\x80"), std::string::npos) << c.sig;
  }
}

// Closing the terminal ends the demo: nothing is left running.
TEST_F(Terminal, ClosingTheTerminalEndsIt) {
  if (!havetmux()) GTEST_SKIP() << "tmux is not installed";
  for (bool jobs : {false, true}) {
    pane p(80, 24, "", quelt, "", jobs);
    pid_t pid = p.demopid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(eventually([&] { return p.alternate(); }));
    p.tmux("kill-server");
    EXPECT_TRUE(eventually([&] { return kill(pid, 0) != 0; })) << (jobs ? "with" : "without") << " job control";
    if (kill(pid, 0) == 0) kill(pid, SIGKILL);
  }
}

// The picture follows the terminal's size.
TEST_F(Terminal, FollowsAResize) {
  if (!havetmux()) GTEST_SKIP() << "tmux is not installed";
  pane p(80, 24);
  auto lines = [&] {  // rows of the screen with a half block in them
    std::string text = p.screen();
    int n = 0;
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      n += text.substr(at, end - at).find("\xE2\x96\x80") != std::string::npos;
      at = end + 1;
    }
    return n;
  };
  EXPECT_TRUE(eventually([&] { return lines() == 24; }));  // 64 x 48 pixels: 24 rows of cells
  p.tmux("resize-window -x 120 -y 30");
  EXPECT_TRUE(eventually([&] { return lines() == 30; }));  // 80 x 60 pixels
  p.tmux("send-keys q");
  ASSERT_TRUE(p.finished());
  EXPECT_EQ(slurp(p.dir / "status.txt"), "0\n");
}

// Large terminals, on both sides of the size where the frame stops being averaged down: the
// picture's size in cells, and a key still ends the run.
TEST_F(Terminal, LargePanes) {
  if (!havetmux()) GTEST_SKIP() << "tmux is not installed";
  struct {
    int width, height, cols, rows;
  } cases[] = {{267, 100, 266, 100}, {268, 101, 268, 100}, {400, 150, 320, 100}, {700, 210, 640, 200}};
  for (auto c : cases) {
    pane p(c.width, c.height);
    auto size = [&] {  // the widest run of half blocks on a line, and the lines with any
      std::string text = p.screen();
      int lines = 0, widest = 0;
      for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        int n = 0;
        for (size_t k = at; (k = text.find("\xE2\x96\x80", k)) < end; k += 3) n++;
        lines += n > 0, widest = std::max(widest, n);
        at = end + 1;
      }
      return std::pair{widest, lines};
    };
    EXPECT_TRUE(eventually([&] {
      return size() == std::pair{c.cols, c.rows};
    })) << c.width
        << "x" << c.height << ": " << size().first << " x " << size().second;
    p.tmux("send-keys q");
    ASSERT_TRUE(p.finished()) << c.width << "x" << c.height;
    EXPECT_EQ(slurp(p.dir / "status.txt"), "0\n") << c.width << "x" << c.height;
  }
}

TEST_F(Terminal, TypedAheadStaysForTheShell) {
  if (!havetmux()) GTEST_SKIP() << "tmux is not installed";
  struct {
    const char *keys;
    const char *rest;
  } cases[] = {{"ab", "b"}, {"Up", ""}, {"F5 z", "z"}, {"Escape", ""}};
  for (auto c : cases) {
    pane p(80, 24);
    p.tmux(std::string("send-keys ") + c.keys);
    ASSERT_TRUE(p.finished()) << c.keys;
    EXPECT_EQ(slurp(p.dir / "status.txt"), "0\n") << c.keys;
    EXPECT_EQ(slurp(p.dir / "rest.txt"), c.rest) << c.keys;
  }
}

TEST_F(Terminal, CtrlZStopsAndComesBack) {
  if (!havetmux()) GTEST_SKIP() << "tmux is not installed";
  pane p(80, 24, "", quelt, "", true);
  pid_t pid = p.demopid();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(eventually([&] { return p.alternate(); }));
  p.tmux("send-keys C-z");
  EXPECT_TRUE(eventually([&] { return !p.alternate(); }));
  EXPECT_TRUE(eventually([&] { return slurp(p.dir / "stopped.txt") == slurp(p.dir / "before.txt"); }));
  // the script's fg continues it a second later
  EXPECT_TRUE(eventually([&] { return p.alternate() && p.screen().find("\xE2\x96\x80") != std::string::npos; }));
  p.tmux("send-keys q");
  ASSERT_TRUE(p.finished());
  EXPECT_EQ(slurp(p.dir / "status.txt"), "0\n");
  EXPECT_EQ(slurp(p.dir / "before.txt"), slurp(p.dir / "after.txt"));
}

// The early ends: a bad picture (status 2) and no memory for it (status 1).
TEST(TerminalErrors, EarlyEndsLeaveTheTerminalAsItWas) {
  if (!havetmux()) GTEST_SKIP() << "tmux is not installed";
  struct {
    std::string bin, env, picture, status, says;
  } cases[] = {
      {quelt, "", std::string(1200, 'x'), "2\n", "quelt: quelt.bmp: too short: 1200 bytes, the picture needs 17462"},
      {quelt, "QUELT_FRAMES=5 QUELT_RECORD=x.bmp", "", "2\n", "quelt: QUELT_RECORD=x.bmp: unknown kind of recording"},
      // what was said while the picture was up comes on the normal screen, before the credit line
      {quelt, "QUELT_FRAMES=5 QUELT_RECORD=x.png", "", "0\n",
       "quelt: no quelt.bmp in this folder; showing the built-in picture\n" + credit},
      {QUELT_NOMEM_BIN, "QUELT_TEST_NOMEM=16384", "", "1\n", ""},
      // a terminal that cannot draw: refused when asked for, passed over when not
      {quelt, "TERM=dumb", "", "2\n", "quelt: QUELT_DISPLAY=terminal: TERM=dumb, so this terminal cannot draw"},
      {quelt, "TERM=unknown", "", "2\n", "quelt: QUELT_DISPLAY=terminal: TERM=unknown, so"},
      {quelt, "TERM=", "", "2\n", "quelt: QUELT_DISPLAY=terminal: TERM is not set, so"},
      {quelt, "QUELT_DISPLAY=terminal:foo", "", "2\n", "quelt: QUELT_DISPLAY=terminal:foo: no such way to draw"},
      {quelt, "QUELT_DISPLAY= DISPLAY= WAYLAND_DISPLAY= TERM=dumb", "", "2\n",
       "quelt: no display to show the demo on (neither DISPLAY nor WAYLAND_DISPLAY is"}};  // wrapped at 80
  for (auto &c : cases) {
    pane p(80, 24, c.env, c.bin, c.picture, false, true);  // what it says goes to the terminal
    ASSERT_TRUE(p.finished());
    EXPECT_EQ(slurp(p.dir / "status.txt"), c.status);
    EXPECT_FALSE(p.alternate());
    EXPECT_EQ(slurp(p.dir / "before.txt"), slurp(p.dir / "after.txt"));
    std::string text = p.screen();
    EXPECT_EQ(text.find("\xE2\x96\x80"), std::string::npos);
    EXPECT_NE(text.find("before-the-demo\n" + c.says), std::string::npos) << text;  // on the normal screen
  }
}

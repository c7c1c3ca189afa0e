// picture_test.cpp - reading quelt.bmp into the DAC and the texture, and refusing bad files.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "common.h"

extern size_t failsize, allocated;  // failalloc.cpp

using bytes = std::vector<uint8_t>;

static bytes slurp(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(f), {});
}

static void put32(bytes &f, size_t at, uint32_t v) {
  for (int k = 0; k < 4; k++) f[at + k] = uint8_t(v >> (8 * k));
}

static uint32_t get32(const bytes &f, size_t at) {
  return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | uint32_t(f[at + 3]) << 24;
}

// A BMP of 256 x 64 with bits (16, 24 or 32) of colour a pixel, pixel(x, y) as stored (y = 0
// the top row): a header of hsize bytes, compression how, and with bit fields (3) the masks
// red, green, blue, alpha where such a header keeps them (after a 40-byte one, 12 bytes of them).
static bytes directbmp(int bits, uint32_t hsize, uint32_t how, std::array<uint32_t, 4> masks,
                       const std::function<uint32_t(int x, int y)> &pixel, bool topdown = false) {
  size_t at = 14 + hsize + (how == 3 && hsize == 40 ? 12 : 0), step = size_t(bits) / 8;
  bytes f(at + 16384 * step);
  f[0] = 'B', f[1] = 'M';
  put32(f, 2, uint32_t(f.size()));
  put32(f, 10, uint32_t(at));
  put32(f, 14, hsize);
  put32(f, 18, 256);
  put32(f, 22, topdown ? uint32_t(-64) : 64);
  f[26] = 1, f[28] = uint8_t(bits);
  put32(f, 30, how);
  for (int c = 0; how == 3 && c < (hsize >= 56 ? 4 : 3); c++) put32(f, 54 + 4 * c, masks[c]);
  for (int k = 0; k < 64; k++)
    for (int x = 0; x < 256; x++)
      for (size_t j = 0; j < step; j++)
        f[at + (256 * k + x) * step + j] = uint8_t(pixel(x, topdown ? k : 63 - k) >> 8 * j);
  return f;
}

// A field of w bits as the DAC shows it: fewer than 8 bits scaled to 6 and rounded, 8 or
// more cut to their top 6 (as the DAC takes a colour table's bytes).
static uint8_t sixof(uint32_t v, int w) {
  return uint8_t(w >= 8 ? v >> (w - 6) : (2 * v * 63 + (1u << w) - 1) / (2 * ((1u << w) - 1)));
}

// The canonical layout: colour n is red n, green 255 - n, blue n ^ 0x55, reserved 0xAA;
// stored row k (the bottom row first) holds k in every byte.
static bytes canonical() {
  bytes f(1078 + 16384);
  f[0] = 'B', f[1] = 'M';
  put32(f, 2, uint32_t(f.size()));
  put32(f, 10, 1078);
  put32(f, 14, 40);
  put32(f, 18, 256);
  put32(f, 22, 64);
  f[26] = 1, f[28] = 8;
  for (int n = 0; n < 256; n++) {
    f[54 + 4 * n] = uint8_t(n ^ 0x55);
    f[55 + 4 * n] = uint8_t(255 - n);
    f[56 + 4 * n] = uint8_t(n);
    f[57 + 4 * n] = 0xAA;
  }
  for (int k = 0; k < 64; k++) memset(&f[1078 + 256 * k], k, 256);
  return f;
}

// The 40-byte header of a file stretched or cut to hsize bytes, the extra fields zero.
static bytes reheaded(bytes f, uint32_t hsize) {
  bytes out(14 + hsize + (f.size() - 54));
  std::copy_n(f.begin(), 14 + std::min(hsize, 40u), out.begin());
  std::copy(f.begin() + 54, f.end(), out.begin() + 14 + hsize);
  put32(out, 14, hsize);
  put32(out, 10, uint32_t(f[10] | f[11] << 8) + hsize - 40);
  return out;
}

// The line that refusals give for making a picture that is read, as a regular expression.
static const std::string recipe =
    "convert mine.png -background black -flatten \\+matte -resize 256x64! -type Palette -colors 256 BMP3:quelt.bmp";

static bytes cut(size_t n) {
  bytes f = canonical();
  f.resize(n);
  return f;
}

class Picture : public Machine {
 protected:
  std::filesystem::path home, dir;
  void SetUp() override {
    Machine::SetUp();
    home = std::filesystem::current_path();
    char t[] = "/tmp/quelt-picture-XXXXXX";
    dir = mkdtemp(t);
    std::filesystem::current_path(dir);
    setmode(0x13);
  }
  void TearDown() override {
    free(image);
    image = nullptr;
    std::filesystem::current_path(home);
    std::filesystem::permissions(dir, std::filesystem::perms::all);
    std::filesystem::remove_all(dir);
  }
  static void write(const bytes &f) {
    std::ofstream("quelt.bmp", std::ios::binary).write(reinterpret_cast<const char *>(f.data()), f.size());
  }
  // The start-up stretches of the reader, as the demo runs them.
  static void load() {
    readpalette();
    loadpalette();
    free(pal);
    pal = nullptr;
    readtexture();
  }
  // The colour each texel shows, eight bits a component as stored (the DAC keeps six).
  static bytes texelcolours() {
    bytes out;
    for (int n = 0; n < 16384; n++)
      for (int k = 0; k < 3; k++) out.push_back(vm.dac[uint8_t(image[n])][k]);
    return out;
  }
  static bytes sixbits(const bytes &rgb) {
    bytes out(rgb);
    for (auto &v : out) v >>= 2;
    return out;
  }
};

TEST_F(Picture, RowsReversedAndColoursShifted) {
  std::vector<std::pair<uint16_t, uint8_t>> writes;
  vm.trace = &writes;
  write(canonical());
  load();
  vm.trace = nullptr;
  for (int n = 0; n < 16384; n++) ASSERT_EQ(image[n], 63 - n / 256) << n;
  EXPECT_EQ(i, 0);
  EXPECT_EQ(pf, nullptr);
  // index, red, green, blue for every entry, index first every time
  ASSERT_EQ(writes.size(), 1024u);
  for (int n = 0; n < 256; n++) {
    EXPECT_EQ(writes[4 * n], std::make_pair(uint16_t(0x3C8), uint8_t(n)));
    int want[3] = {n, 255 - n, n ^ 0x55};
    for (int k = 0; k < 3; k++) {
      uint8_t data = uint8_t(int8_t(want[k]) >> 2);  // 128..255 give 224..255
      EXPECT_EQ(writes[4 * n + 1 + k], std::make_pair(uint16_t(0x3C9), data)) << n;
      EXPECT_EQ(vm.dac[n][k], want[k] / 4) << "entry " << n << " component " << k;
    }
  }
}

TEST_F(Picture, ComponentBytes) {
  struct {
    int byte, level, data;
  } cases[] = {{0, 0, 0},       {3, 0, 0},       {4, 1, 1},       {124, 31, 31},  {127, 31, 31},
               {128, 32, 0xE0}, {131, 32, 0xE0}, {252, 63, 0xFF}, {255, 63, 0xFF}};
  for (auto c : cases) {
    devreset();
    setmode(0x13);
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    vm.trace = &writes;
    bytes f = canonical();
    f[54 + 4 * 7 + 2] = uint8_t(c.byte);  // red of entry 7
    write(f);
    load();
    vm.trace = nullptr;
    free(image);
    image = nullptr;
    EXPECT_EQ(vm.dac[7][0], c.level) << c.byte;
    EXPECT_EQ(writes[4 * 7 + 1].second, c.data) << c.byte;
  }
  // blue 0, green 128, red 255
  bytes f = canonical();
  f[54 + 4 * 9] = 0, f[55 + 4 * 9] = 128, f[56 + 4 * 9] = 255;
  write(f);
  load();
  EXPECT_EQ(vm.dac[9][0], 63);
  EXPECT_EQ(vm.dac[9][1], 32);
  EXPECT_EQ(vm.dac[9][2], 0);
}

// Changes that must load the same palette and texture as the canonical file.
TEST_F(Picture, BytesThatAreNeverRead) {
  write(canonical());
  load();
  bytes dac(&vm.dac[0][0], &vm.dac[0][0] + 768), tex(image, image + 16384);
  struct {
    const char *what;
    bytes file;
  } cases[] = {{"headers zeroed", canonical()}, {"data appended", canonical()}, {"reserved bytes", canonical()}};
  memset(cases[0].file.data(), 0, 54);
  cases[1].file.resize(30000, 0x77);
  for (int n = 0; n < 256; n++) cases[2].file[57 + 4 * n] = uint8_t(n);
  for (auto &c : cases) {
    free(image);
    setmode(0x13);
    write(c.file);
    load();
    EXPECT_EQ(bytes(&vm.dac[0][0], &vm.dac[0][0] + 768), dac) << c.what;
    EXPECT_EQ(bytes(image, image + 16384), tex) << c.what;
  }
}

// The built-in picture as ordinary tools save it, in every depth, packing and header: every
// texel shows the colour that ImageMagick reads for that pixel (for the 2-bit file, which no
// tool here reads, the colour of the picture it was made from).
TEST_F(Picture, LayoutsOfOrdinaryTools) {
  std::string fx = FIXTURES;
  bytes quelt = sixbits(slurp(fx + "/quelt.rgb")), few = sixbits(slurp(fx + "/pillow16.rgb"));
  bytes two = sixbits(slurp(fx + "/magick1.rgb")), four = sixbits(slurp(fx + "/made2.rgb"));
  bytes four40 = slurp(fx + "/magick4.bmp");
  ASSERT_EQ(quelt.size(), 49152u);
  // top-down: the 40-byte file with its rows turned over and its height negative
  bytes topdown = slurp(fx + "/magick40.bmp");
  for (int k = 0; k < 64; k++)
    memcpy(&topdown[1078 + 256 * k], &slurp(fx + "/magick40.bmp")[1078 + 256 * (63 - k)], 256);
  put32(topdown, 22, uint32_t(-64));
  struct {
    const char *name;
    bytes file;
    const bytes &colours;
  } cases[] = {
      {"built-in", slurp(ASSETS "/quelt.bmp"), quelt},
      {"40-byte header", slurp(fx + "/magick40.bmp"), quelt},
      {"124-byte header", slurp(fx + "/magick124.bmp"), quelt},
      {"top-down", topdown, quelt},
      {"16 colours", slurp(fx + "/pillow16.bmp"), few},
      {"1 bit", slurp(fx + "/magick1.bmp"), two},
      {"2 bits", slurp(fx + "/made2.bmp"), four},
      {"4 bits", four40, few},
      {"RLE8", slurp(fx + "/magick-rle8.bmp"), quelt},
      {"RLE4: absolute runs, moves, early row ends", slurp(fx + "/made-rle4.bmp"), few},
      {"12-byte header, 3-byte colours", slurp(fx + "/magick-os2.bmp"), few},
      {"16-byte header", reheaded(four40, 16), few},
      {"52-byte header", reheaded(four40, 52), few},
      {"56-byte header", reheaded(four40, 56), few},
      {"64-byte header", reheaded(four40, 64), few},
      {"108-byte header", reheaded(four40, 108), few}};
  for (auto &c : cases) {
    free(image);
    setmode(0x13);
    write(c.file);
    load();
    EXPECT_EQ(texelcolours(), c.colours) << c.name;
    if (&c.colours == &few) {  // entries the table does not have are black
      for (int n = 16; n < 256; n++) EXPECT_EQ(vm.dac[n][0] | vm.dac[n][1] | vm.dac[n][2], 0) << n;
    }
  }
}

// Pictures of 16, 24 and 32 bits a pixel with 256 colours or fewer, as tools save them and as
// the format allows: every texel shows its pixel's colour as the DAC can (the colour table
// made of the picture's own colours), on black by its alpha where there is one.
TEST_F(Picture, DirectColoursOfEveryLayout) {
  std::string fx = FIXTURES;
  bytes rgb = slurp(fx + "/quelt.rgb"), quelt = sixbits(rgb), holed = quelt;
  for (int n = 0; n < 16384; n++)
    if (n % 256 < 64) holed[3 * n] = holed[3 * n + 1] = holed[3 * n + 2] = 0;  // the transparent columns
  // ImageMagick's 32 bits: a 124-byte header, bit fields, the left 64 columns of alpha 0
  bytes a32 = slurp(fx + "/magick32a.bmp"), m565 = slurp(fx + "/magick565.bmp");
  ASSERT_EQ(a32.size(), 138u + 65536u);
  auto argb = [&](int x, int y) { return get32(a32, 138 + 4 * ((63 - y) * 256 + x)); };
  auto at = [&](int x, int y, int c) { return uint32_t(rgb[3 * (256 * y + x) + c]); };
  const std::array<uint32_t, 4> fields = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
  // 16 bits: ImageMagick's 5-6-5, and 5-5-5 made here from the picture's colours
  bytes c565, c555, c555holed;
  for (int n = 0; n < 16384; n++) {
    uint32_t p = m565[138 + 2 * n] | m565[139 + 2 * n] << 8;  // its rows bottom first
    int y = 63 - n / 256, x = n % 256;
    c565.resize(49152);
    c565[3 * (256 * y + x)] = sixof(p >> 11, 5), c565[3 * (256 * y + x) + 1] = sixof(p >> 5 & 63, 6);
    c565[3 * (256 * y + x) + 2] = sixof(p & 31, 5);
  }
  auto rgb555 = [&](int x, int y) { return at(x, y, 0) >> 3 << 10 | at(x, y, 1) >> 3 << 5 | at(x, y, 2) >> 3; };
  for (int n = 0; n < 16384; n++)
    for (int c = 0; c < 3; c++) {
      c555.push_back(sixof(at(n % 256, n / 256, c) >> 3, 5));
      c555holed.push_back(n % 256 < 64 ? 0 : c555.back());
    }
  // partial alpha: 8 colours at 8 levels, each laid on black as v a / 255, rounded
  auto hue = [](int x, int c) {
    return uint32_t(c == 0 ? 255 * (x & 1) : c == 1 ? 200 * (x >> 1 & 1) : 37 + 90 * (x >> 2 & 1));
  };
  auto level = [](int y) { return uint32_t(y % 8 == 7 ? 255 : 36 * (y % 8)); };
  bytes blended;
  for (int n = 0; n < 16384; n++)
    for (int c = 0; c < 3; c++) blended.push_back(uint8_t((2 * hue(n % 8, c) * level(n / 256) + 255) / 510 >> 2));
  struct {
    const char *what;
    bytes file;
    const bytes &colours;
  } cases[] = {
      {"24 bits (ImageMagick)", slurp(fx + "/magick24.bmp"), quelt},
      {"24 bits, 64-byte header", reheaded(slurp(fx + "/magick24.bmp"), 64), quelt},
      {"24 bits, top row first",
       directbmp(
           24, 40, 0, {}, [&](int x, int y) { return at(x, y, 0) << 16 | at(x, y, 1) << 8 | at(x, y, 2); }, true),
       quelt},
      {"32 bits, an alpha field (ImageMagick)", a32, holed},
      {"32 bits, alpha 255 everywhere",
       directbmp(32, 124, 3, fields, [&](int x, int y) { return argb(x, y) | 0xFF000000; }), quelt},
      {"32 bits, alpha 0 everywhere: taken for none",
       directbmp(32, 124, 3, fields, [&](int x, int y) { return argb(x, y) & 0xFFFFFF; }), quelt},
      {"32 bits, no alpha field", directbmp(32, 124, 3, {0xFF0000, 0xFF00, 0xFF, 0}, argb), quelt},
      {"32 bits, no bit fields: the fourth byte is alpha", directbmp(32, 40, 0, {}, argb), holed},
      {"32 bits, no bit fields, fourth bytes 0",
       directbmp(32, 40, 0, {}, [&](int x, int y) { return argb(x, y) & 0xFFFFFF; }), quelt},
      {"32 bits, bit fields after a 40-byte header (which has no alpha)", directbmp(32, 40, 3, fields, argb), quelt},
      {"32 bits, 56-byte header", directbmp(32, 56, 3, fields, argb), holed},
      {"32 bits, 108-byte header", directbmp(32, 108, 3, fields, argb), holed},
      {"32 bits, red and blue the other way round",
       directbmp(32, 124, 3, {0xFF, 0xFF00, 0xFF0000, 0xFF000000},
                 [&](int x, int y) {
                   uint32_t p = argb(x, y);
                   return (p & 0xFF00FF00) | (p >> 16 & 0xFF) | (p & 0xFF) << 16;
                 }),
       holed},
      {"32 bits, 10 bits a colour and 2 of alpha",
       directbmp(32, 124, 3, {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000},
                 [&](int x, int y) {
                   uint32_t p = argb(x, y), out = p >> 30 << 30;  // alpha 0 or 3
                   for (int c = 0; c < 3; c++) {
                     uint32_t v = p >> (16 - 8 * c) & 255;
                     out |= (v << 2 | v >> 6) << (20 - 10 * c);
                   }
                   return out;
                 }),
       holed},
      {"32 bits, top row first", directbmp(32, 124, 3, fields, argb, true), holed},
      {"32 bits, alpha at 8 levels",
       directbmp(
           32, 124, 3, fields,
           [&](int x, int y) { return level(y) << 24 | hue(x % 8, 0) << 16 | hue(x % 8, 1) << 8 | hue(x % 8, 2); }),
       blended},
      {"16 bits, 5-6-5 bit fields (ImageMagick)", m565, c565},
      {"16 bits, no bit fields: 5-5-5", directbmp(16, 40, 0, {}, rgb555), c555},
      {"16 bits, a 1-bit alpha field",
       directbmp(16, 124, 3, {0x7C00, 0x3E0, 0x1F, 0x8000},
                 [&](int x, int y) { return rgb555(x, y) | (x >= 64 ? 0x8000 : 0); }),
       c555holed}};
  for (auto &c : cases) {
    free(image);
    setmode(0x13);
    write(c.file);
    testing::internal::CaptureStderr();
    load();
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(texelcolours(), c.colours) << c.what;
    EXPECT_NE(said.find(" bits per pixel; showing it with its "), std::string::npos) << c.what << ": " << said;
  }
}

// Squared distance of two colours of three components.
static uint32_t distance(const uint8_t *p, const uint8_t *q) {
  uint32_t d = 0;
  for (int k = 0; k < 3; k++) d += uint32_t((p[k] - q[k]) * (p[k] - q[k]));
  return d;
}

// Whether every texel is the lowest-numbered of the DAC's entries nearest to its pixel's colour
// (6 bits a component); the picture's squared error, summed over its pixels.
static uint32_t reduction(const bytes &colours, bool &nearest) {
  uint32_t sum = 0;
  nearest = true;
  for (int n = 0; n < 16384; n++) {
    int best = 0;
    for (int e = 1; e < 256; e++)
      if (distance(&colours[3 * n], vm.dac[e]) < distance(&colours[3 * n], vm.dac[best])) best = e;
    if (uint8_t(image[n]) != best) nearest = false;
    sum += distance(&colours[3 * n], vm.dac[uint8_t(image[n])]);
  }
  return sum;
}

// A 24-bit picture of n colours spread over a grid 9 apart (red, then green, then blue): pixel
// p is colour p mod n; its colours as the DAC shows them in colours.
static bytes grid(int n, bytes &colours) {
  colours.clear();
  auto v = [n](int x, int y, int c) { return uint32_t((256 * y + x) % n / (c == 0 ? 1 : c == 1 ? 8 : 64) % 8 * 9); };
  for (int p = 0; p < 16384; p++)
    for (int c = 0; c < 3; c++) colours.push_back(uint8_t(v(p % 256, p / 256, c)));
  return directbmp(24, 40, 0, {}, [&](int x, int y) { return v(x, y, 0) << 18 | v(x, y, 1) << 10 | v(x, y, 2) << 2; });
}

// At the table's size: 256 colours or fewer are shown as they are; more are reduced, each pixel
// to its nearest entry, with no more error than keeping the first 256 colours as they are and
// giving the rest their nearest of those (each of them 9 away from one: 81 a pixel).
TEST_F(Picture, ColourCountsAtTheTableSize) {
  for (int n : {1, 2, 255, 256, 257, 300, 512}) {
    SCOPED_TRACE(std::to_string(n) + " colours");
    free(image);
    setmode(0x13);
    bytes colours;
    write(grid(n, colours));
    testing::internal::CaptureStderr();
    load();
    std::string said = testing::internal::GetCapturedStderr();
    if (n <= 256) {
      EXPECT_EQ(texelcolours(), colours);
      EXPECT_EQ(said, "quelt: quelt.bmp has 24 bits per pixel; showing it with its " + std::to_string(n) +
                          (n == 1 ? " colour\n" : " colours\n"));
      continue;
    }
    EXPECT_EQ(said, "quelt: quelt.bmp has 24 bits per pixel; showing it reduced to 256 colours\n");
    bool nearest;
    uint32_t error = reduction(colours, nearest), kept = 0;
    for (int p = 0; p < 16384; p++) kept += p % n >= 256 ? 81 : 0;
    EXPECT_TRUE(nearest);
    EXPECT_LE(error, kept);
  }
}

// The colours of the photograph (24 bits, its rows bottom first from byte 54) as the DAC's 6 bits.
static bytes photocolours(const bytes &bmp) {
  bytes out(49152);
  for (int n = 0; n < 16384; n++)
    for (int c = 0; c < 3; c++) out[3 * n + c] = uint8_t(bmp[54 + 3 * ((63 - n / 256) * 256 + n % 256) + 2 - c] >> 2);
  return out;
}

// A photograph of 13,339 colours: each texel is the lowest-numbered of the palette's entries
// nearest to its pixel's colour, and the squared error is no more than that of ImageMagick's
// own reduction of it to 256 colours (photo-magick256.bmp, made without dithering, read as any
// 8-bit picture is), a quantiser that is known to be good.
TEST_F(Picture, APhotographIsReducedToItsNearestEntries) {
  std::string fx = FIXTURES;
  bytes photo = slurp(fx + "/photo24.bmp"), colours = photocolours(photo);
  write(photo);
  testing::internal::CaptureStderr();
  load();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "quelt: quelt.bmp has 24 bits per pixel; showing it reduced to 256 colours\n");
  bool nearest, theirsnearest;
  uint32_t ours = reduction(colours, nearest);
  EXPECT_TRUE(nearest);
  free(image);
  setmode(0x13);
  write(slurp(fx + "/photo-magick256.bmp"));
  load();
  uint32_t theirs = reduction(colours, theirsnearest);
  EXPECT_LE(ours, theirs);
  printf("the photograph's mean squared error in the DAC's units: %.3f; ImageMagick's: %.3f\n", ours / 16384.0,
         theirs / 16384.0);
}

// The same file gives the same palette and texels in every build (Debug or Release, with the
// sanitizers or without; dos_test.cpp compares QUELT.COM's frames with the native build's):
// the photograph's, as an FNV-1a hash of the DAC's 768 components and the 16384 texels.
TEST_F(Picture, APhotographGivesTheSameColoursInEveryBuild) {
  write(slurp(std::string(FIXTURES) + "/photo24.bmp"));
  testing::internal::CaptureStderr();
  load();
  testing::internal::GetCapturedStderr();
  uint32_t h = 2166136261u;
  for (int n = 0; n < 768; n++) h = (h ^ vm.dac[n / 3][n % 3]) * 16777619u;
  for (int n = 0; n < 16384; n++) h = (h ^ uint8_t(image[n])) * 16777619u;
  EXPECT_EQ(h, 0x7400b12au);
}

TEST_F(Picture, NoFileShowsTheBuiltInPicture) {
  testing::internal::CaptureStderr();
  load();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "quelt: no quelt.bmp in this folder; showing the built-in picture\n");
  bytes colours = texelcolours();
  EXPECT_EQ(colours, sixbits(slurp(std::string(FIXTURES) + "/quelt.rgb")));
}

// In the child of a death test: what mode the display is left in.
static void saymode() { fprintf(stderr, "[mode %x]", vm.mode); }

// A host that says when it is given back: a refusal's line must come after it.
static void sayclosed() { fputs("[given back]", stderr); }
static const presenter closing{.name = "closing", .close = sayclosed};

// The start-up stretches up to the palette upload, in a death test's child, on that host.
static void refuse() {
  alarm(20);  // a reader that blocks dies here instead of hanging the test
  devuse(&closing, -1);
  readpalette();
  fputs("[taken]", stderr);
}

// Refusals come from the palette stage, before any colour of the picture is loaded.
TEST_F(Picture, BadFilesAreRefusedWithTheDisplayBack) {
  std::string fx = FIXTURES;
  bytes big = canonical();
  put32(big, 18, 640), put32(big, 22, 480), big[28] = 24;
  bytes onebit = canonical();
  put32(onebit, 18, 640), put32(onebit, 22, 480), onebit[28] = 1;
  bytes fivebits = canonical();
  fivebits[28] = 5;
  bytes oddheader = canonical();
  put32(oddheader, 14, 20);
  bytes toomany = canonical();
  put32(toomany, 46, 300);
  bytes seventeen = slurp(fx + "/magick4.bmp");
  put32(seventeen, 46, 17);
  bytes overlap = canonical();
  put32(overlap, 10, 500);
  bytes beyond = canonical();
  put32(beyond, 10, 0xFFFFFF00);
  bytes rle8of4 = canonical();
  rle8of4[28] = 4, rle8of4[30] = 1;
  bytes fields = canonical();
  fields[30] = 3;
  bytes os2huffman = reheaded(canonical(), 64);
  os2huffman[28] = 1, os2huffman[30] = 3;
  bytes rletopdown = slurp(fx + "/magick-rle8.bmp");
  put32(rletopdown, 22, uint32_t(-64));
  bytes big32 = canonical();
  put32(big32, 18, 640), put32(big32, 22, 480), big32[28] = 32;
  bytes twelve = canonical();
  put32(twelve, 18, 100), put32(twelve, 22, 50), twelve[28] = 12;
  bytes fields24 = slurp(fx + "/magick24.bmp");
  fields24[30] = 3;
  bytes rle24 = reheaded(slurp(fx + "/magick24.bmp"), 64);
  rle24[30] = 4;
  bytes tworuns = slurp(fx + "/magick32a.bmp"), noblue = tworuns, alphaholes = tworuns;
  put32(tworuns, 54, 0xFF00FF);
  put32(noblue, 62, 0);
  put32(alphaholes, 66, 0xF0F00000);
  bytes past16 = slurp(fx + "/magick565.bmp");
  put32(past16, 54, 0x1F0000);
  bytes fieldscut = directbmp(32, 40, 3, {0xFF0000, 0xFF00, 0xFF, 0}, [](int, int) { return 0u; });
  fieldscut.resize(60);
  const std::string fieldsread = " are not read here: each colour needs one run of bits within the pixel's ";
  const std::string hint = ".*, for example: " + recipe;
  struct {
    const char *what;
    bytes file;
    std::string says;
  } cases[] = {
      {"short", bytes(1200, 1), "quelt.bmp: too short: 1200 bytes, the picture needs 17462"},
      {"one byte", bytes(1, 'B'), "quelt.bmp: too short: 1 byte, the picture needs 17462"},
      {"BM alone", bytes{'B', 'M'}, "quelt.bmp: too short: 2 bytes, the picture needs 17462"},
      {"short BMP", cut(9000), "quelt.bmp: too short: 9000 bytes, the picture needs 17462"},
      {"headers cut", cut(30), "quelt.bmp: too short: 30 bytes, the picture needs 17462"},
      {"empty", bytes(), "quelt.bmp is empty; the picture needs 17462 bytes"},
      {"4 bits cut", cut(8000), "quelt.bmp: too short: 8000 bytes, the picture needs 17462"},
      {"640 x 480", big, "quelt.bmp is 640 × 480 with 24 bits per pixel;" + hint},
      {"640 x 480, 32 bits", big32,
       "quelt.bmp is 640 × 480 with 32 bits per pixel; it needs to be 256 × 64, for example: " + recipe},
      {"100 x 50, 12 bits", twelve,
       "quelt.bmp is 100 × 50 with 12 bits per pixel; it needs 256 × 64 with 1, 2, 4, 8, 16, 24 or 32 bits per "
       "pixel, for example: " +
           recipe},
      {"24 bits in bit fields", fields24,
       "quelt.bmp's pixel rows are in bit fields with 24 bits per pixel; they need to be uncompressed, RLE8 with 8 "
       "bits per pixel or RLE4 with 4, or in bit fields with 16 or 32, for example: " +
           recipe},
      {"OS/2 RLE24", rle24, "quelt.bmp's pixel rows are RLE24 with 24 bits per pixel;" + hint},
      {"a bit field of two runs", tworuns,
       "quelt.bmp's bit fields \\(red 0xff00ff, green 0xff00, blue 0xff, alpha 0xff000000\\)" + fieldsread +
           "32; convert it, for example: " + recipe},
      {"no bits for blue", noblue,
       "quelt.bmp's bit fields \\(red 0xff0000, green 0xff00, blue 0x0, alpha 0xff000000\\)" + fieldsread + "32;" +
           hint},
      {"alpha in two runs", alphaholes,
       "quelt.bmp's bit fields \\(red 0xff0000, green 0xff00, blue 0xff, alpha 0xf0f00000\\)" + fieldsread + "32;" +
           hint},
      {"16 bits, red past them", past16,
       "quelt.bmp's bit fields \\(red 0x1f0000, green 0x7e0, blue 0x1f, alpha 0x0\\)" + fieldsread + "16;" + hint},
      {"bit fields cut", fieldscut, "quelt.bmp: too short: 60 bytes, the picture needs 65602"},
      {"1 bit, 640 x 480", onebit, "quelt.bmp is 640 × 480 with 1 bit per pixel;" + hint},
      {"5 bits", fivebits, "quelt.bmp is 256 × 64 with 5 bits per pixel;" + hint},
      {"RLE8 with 4 bits", rle8of4,
       "quelt.bmp's pixel rows are RLE8 with 4 bits per pixel; they need to be uncompressed, RLE8 "
       "with 8 bits per pixel or RLE4 with 4" +
           hint},
      {"bit fields", fields, "quelt.bmp's pixel rows are in bit fields with 8 bits per pixel;" + hint},
      {"OS/2 Huffman", os2huffman, "quelt.bmp's pixel rows are Huffman coded with 1 bit per pixel;" + hint},
      {"RLE top-down", rletopdown,
       "quelt.bmp is damaged: its pixel rows are RLE8 with the top row first, which the format "
       "does not allow"},
      {"20-byte header", oddheader, "quelt.bmp has a BMP header of 20 bytes, which is not read here;" + hint},
      {"300 colours", toomany, "quelt.bmp has a colour table of 300 entries; 8 bits per pixel take at most 256"},
      {"17 colours of 4 bits", seventeen,
       "quelt.bmp has a colour table of 17 entries; 4 bits per pixel take at most 16"},
      {"rows in the colours", overlap,
       "quelt.bmp is damaged: its pixel rows would start at byte 500, inside its colour table"},
      {"rows beyond the end", beyond,
       "quelt.bmp: too short: 17462 bytes, its pixel rows would start at byte 4294967040"}};
  for (auto &c : cases) {
    write(c.file);
    EXPECT_EXIT(refuse(), testing::ExitedWithCode(2), "^\\[given back\\]quelt: " + c.says + "\n$") << c.what;
  }
}

// Pictures of other kinds saved as quelt.bmp: named, with the way to convert them. Their
// first bytes, then enough of a picture that the fixed offsets would have had their bytes.
TEST_F(Picture, OtherKindsOfPictureAreNamed) {
  struct {
    const char *kind;
    std::string start;
  } cases[] = {
      {"a PNG", "\x89PNG\r\n\x1a\n"},
      {"a JPEG", "\xff\xd8\xff\xe0"},
      {"a GIF", "GIF89a"},
      {"a GIF", "GIF87a"},
      {"a WebP", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)},
      {"a TIFF", std::string("II*\0", 4)},
      {"a TIFF", std::string("MM\0*", 4)},
      {"a QOI", "qoif"},
      {"a Photoshop", "8BPS"},
      {"an AVIF",
       std::string("\0\0\0\x1c"
                   "ftypavif",
                   12)}};
  for (auto &c : cases) {
    bytes f(c.start.begin(), c.start.end());
    f.resize(17462, 0x42);
    write(f);
    EXPECT_EXIT(refuse(), testing::ExitedWithCode(2),
                std::string("^\\[given back\\]quelt: quelt.bmp is ") + c.kind +
                    " picture, not a BMP; convert it, for example: " + recipe + "\n$")
        << c.kind;
  }
  // a start that is no picture's: the fixed offsets, as ever (RIFF without WEBP is not one)
  bytes f = canonical();
  memcpy(f.data(), "RIFF\x10\0\0\0WAVE", 12);
  write(f);
  load();
  for (int n = 0; n < 16384; n++) ASSERT_EQ(image[n], 63 - n / 256) << n;
}

// Run-length packed rows, built here: a 40-byte header, the canonical colours, the stream.
static bytes packed(int bits, const bytes &stream) {
  bytes f = canonical();
  f.resize(1078);
  f[28] = uint8_t(bits), f[30] = bits == 8 ? 1 : 2;
  f.insert(f.end(), stream.begin(), stream.end());
  put32(f, 2, uint32_t(f.size()));
  return f;
}

TEST_F(Picture, RunLengthStreams) {
  bytes rows;  // every row a run of its own number, each ended, and no end of picture
  for (int k = 0; k < 64; k++) rows.insert(rows.end(), {255, uint8_t(k), 1, uint8_t(k), 0, 0});
  bytes full = rows;  // the last row not ended either
  full.resize(full.size() - 2);
  bytes past = {};
  for (int k = 0; k < 64; k++) past.insert(past.end(), {0, 0});
  past.insert(past.end(), {1, 9});
  struct texels {
    int x, y;
    bytes values;
  };  // values from (x, y) on; every other texel 0
  struct {
    const char *what;
    int bits;
    bytes stream;
    std::vector<texels> want;
    const char *says;
  } cases[] = {
      {"runs, end of picture", 8, {3, 7, 2, 9, 0, 1}, {{0, 63, {7, 7, 7, 9, 9}}}, nullptr},
      {"absolute run, padded", 8, {0, 3, 1, 2, 3, 0, 2, 5, 0, 1}, {{0, 63, {1, 2, 3, 5, 5}}}, nullptr},
      {"absolute run, even", 8, {0, 4, 1, 2, 3, 4, 1, 6, 0, 1}, {{0, 63, {1, 2, 3, 4, 6}}}, nullptr},
      {"early end of row", 8, {2, 7, 0, 0, 1, 8, 0, 1}, {{0, 63, {7, 7}}, {0, 62, {8}}}, nullptr},
      {"move right and up", 8, {1, 5, 0, 2, 3, 2, 1, 6, 0, 1}, {{0, 63, {5}}, {4, 61, {6}}}, nullptr},
      {"move to the right edge", 8, {0, 2, 255, 0, 1, 4, 0, 1}, {{255, 63, {4}}}, nullptr},
      {"4 bits: runs alternate", 4, {5, 0x12, 0, 1}, {{0, 63, {1, 2, 1, 2, 1}}}, nullptr},
      {"4 bits: absolute, padded",
       4,
       {0, 5, 0x12, 0x34, 0x50, 0, 1, 0xF0, 0, 1},
       {{0, 63, {1, 2, 3, 4, 5, 15}}},
       nullptr},
      {"4 bits: absolute, odd", 4, {0, 3, 0x12, 0x3F, 1, 0x70, 0, 1}, {{0, 63, {1, 2, 3, 7}}}, nullptr},
      {"every row ended, no end of picture", 8, rows, {}, nullptr},
      {"the last row full, nothing after it", 8, full, {}, nullptr},
      {"a run past the right edge",
       8,
       {255, 1, 2, 1, 0, 1},
       {},
       "its RLE data runs past the right edge at x = 255, y = 63"},
      {"an absolute run past the right edge",
       8,
       {0, 2, 254, 0, 0, 3, 1, 2, 3, 0, 0, 1},
       {},
       "its RLE data runs past the right edge at x = 254, y = 63"},
      {"4 bits: a run past the right edge",
       4,
       {0, 0, 200, 0x11, 57, 0x22, 0, 1},
       {},
       "its RLE data runs past the right edge at x = 200, y = 62"},
      {"a move past the right edge",
       8,
       {2, 1, 0, 2, 255, 0, 0, 1},
       {},
       "a move in its RLE data leaves the picture at x = 2, y = 63"},
      {"a move past the top", 8, {0, 2, 0, 64, 0, 1}, {}, "a move in its RLE data leaves the picture at x = 0, y = 63"},
      {"pixels past the top", 8, past, {}, "its RLE data runs past the top of the picture"},
      {"ends in a run", 8, {4, 1, 0}, {}, "its RLE data ends at y = 63, before the end of the picture"},
      {"ends in an absolute run",
       8,
       {0, 0, 0, 5, 1, 2},
       {},
       "its RLE data ends at y = 62, before the end of the picture"},
      {"ends in a move", 8, {0, 2, 1}, {}, "its RLE data ends at y = 63, before the end of the picture"},
      {"ends after a row", 8, {1, 1, 0, 0}, {}, "its RLE data ends at y = 62, before the end of the picture"}};
  for (auto &c : cases) {
    write(packed(c.bits, c.stream));
    if (c.says) {
      EXPECT_EXIT(refuse(), testing::ExitedWithCode(2),
                  std::string("^\\[given back\\]quelt: quelt.bmp is damaged: ") + c.says + "\n$")
          << c.what;
      continue;
    }
    free(image);
    setmode(0x13);
    load();
    bytes want(16384);
    if (c.stream == rows || c.stream == full)
      for (int n = 0; n < 16384; n++) want[n] = uint8_t(63 - n / 256);
    for (auto &t : c.want) std::copy(t.values.begin(), t.values.end(), want.begin() + 256 * t.y + t.x);
    EXPECT_EQ(bytes(image, image + 16384), want) << c.what;
  }
}

TEST_F(Picture, UnreadableFiles) {
  struct {
    const char *what;
    void (*make)();
    const char *says;
  } cases[] = {
      {"a folder", [] { mkdir("quelt.bmp", 0755); }, "quelt.bmp: Is a directory"},
      {"a link to itself", [] { EXPECT_EQ(symlink("quelt.bmp", "quelt.bmp"), 0); },
       "quelt.bmp: Too many levels of symbolic links"},
      {"a broken link", [] { EXPECT_EQ(symlink("gone.bmp", "quelt.bmp"), 0); },
       "quelt.bmp is a broken link: what it points to is not there"},
      {"a FIFO with no writer", [] { mkfifo("quelt.bmp", 0644); },
       "quelt.bmp is not a regular file; the picture must be a file of its own"},
      {"a socket",
       [] {
         sockaddr_un a{.sun_family = AF_UNIX, .sun_path = "quelt.bmp"};
         EXPECT_EQ(bind(socket(AF_UNIX, SOCK_STREAM, 0), reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
       },
       "quelt.bmp is not a regular file; the picture must be a file of its own"},
      {"a device", [] { EXPECT_EQ(symlink("/dev/null", "quelt.bmp"), 0); },
       "quelt.bmp is not a regular file; the picture must be a file of its own"}};
  for (auto &c : cases) {
    c.make();
    EXPECT_EXIT(refuse(), testing::ExitedWithCode(2), std::string("^\\[given back\\]quelt: ") + c.says + "\n$")
        << c.what;
    std::filesystem::remove("quelt.bmp");
  }
  if (geteuid() != 0) {  // root reads it anyway
    write(canonical());
    chmod("quelt.bmp", 0);
    EXPECT_EXIT(refuse(), testing::ExitedWithCode(2), "^\\[given back\\]quelt: quelt.bmp: Permission denied\n$");
  }
}

// What the reader asks of the heap for a picture of 24 bits beyond what it asks for one of 8
// (its working memory) fits beside the colour table and the texture in the least heap of the
// DOS build: from 64 KB above its segment to the least end of its memory, 96 KB above it
// (DOSTOPMIN in src/device/dos/dos.h), with the 8 bytes its heap keeps before each block.
TEST_F(Picture, ReducingFitsTheLeastMemoryOfDOS) {
  auto asked = [this](const bytes &f) {
    free(image);
    setmode(0x13);
    write(f);
    testing::internal::CaptureStderr();
    size_t before = allocated;
    load();
    size_t after = allocated;
    testing::internal::GetCapturedStderr();
    return after - before;
  };
  size_t indexed = asked(canonical()), work = asked(slurp(std::string(FIXTURES) + "/photo24.bmp")) - indexed;
  EXPECT_GT(work, 1024u);
  auto block = [](size_t n) { return (n + 8 + 7) & ~size_t(7); };
  EXPECT_LE(block(1024) + block(16384) + block(work), 0x18000u - 0x10000u) << work;
}

// No memory for a buffer: exit status 1 at once, nothing said, the display left in graphics.
TEST_F(Picture, NoMemory) {
  write(canonical());
  EXPECT_EXIT((atexit(saymode), failsize = 1024, readpalette()), testing::ExitedWithCode(1), "^\\[mode 13\\]$");
  EXPECT_EXIT((atexit(saymode), readpalette(), loadpalette(), free(pal), failsize = 16384, readtexture()),
              testing::ExitedWithCode(1), "^\\[mode 13\\]$");
}

// picture_test.cpp - reading quelt.bmp into the DAC and the texture, and refusing bad files.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "common.h"

extern size_t failsize;  // failalloc.cpp

using bytes = std::vector<uint8_t>;

static bytes slurp(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(f), {});
}

static void put32(bytes &f, size_t at, uint32_t v) {
  for (int k = 0; k < 4; k++) f[at + k] = uint8_t(v >> (8 * k));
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
  struct { int byte, level, data; } cases[] = {
      {0, 0, 0},     {3, 0, 0},     {4, 1, 1},       {124, 31, 31},   {127, 31, 31},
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
  struct { const char *what; bytes file; } cases[] = {
      {"headers zeroed", canonical()}, {"data appended", canonical()}, {"reserved bytes", canonical()}};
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

// The built-in picture as ordinary tools save it: every texel shows the colour that
// ImageMagick reads for that pixel.
TEST_F(Picture, LayoutsOfOrdinaryTools) {
  std::string fx = FIXTURES;
  bytes quelt = sixbits(slurp(fx + "/quelt.rgb")), few = sixbits(slurp(fx + "/pillow16.rgb"));
  ASSERT_EQ(quelt.size(), 49152u);
  // top-down: the 40-byte file with its rows turned over and its height negative
  bytes topdown = slurp(fx + "/magick40.bmp");
  for (int k = 0; k < 64; k++)
    memcpy(&topdown[1078 + 256 * k], &slurp(fx + "/magick40.bmp")[1078 + 256 * (63 - k)], 256);
  put32(topdown, 22, uint32_t(-64));
  struct { const char *name; bytes file; const bytes &colours; } cases[] = {
      {"built-in", slurp(ASSETS "/quelt.bmp"), quelt},
      {"40-byte header", slurp(fx + "/magick40.bmp"), quelt},
      {"124-byte header", slurp(fx + "/magick124.bmp"), quelt},
      {"top-down", topdown, quelt},
      {"16 colours", slurp(fx + "/pillow16.bmp"), few}};
  for (auto &c : cases) {
    free(image);
    setmode(0x13);
    write(c.file);
    load();
    EXPECT_EQ(texelcolours(), c.colours) << c.name;
    if (c.colours == few) {  // entries the table does not have are black
      for (int n = 16; n < 256; n++) EXPECT_EQ(vm.dac[n][0] | vm.dac[n][1] | vm.dac[n][2], 0) << n;
    }
  }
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

TEST_F(Picture, BadFilesAreRefusedWithTextModeBack) {
  std::string fx = FIXTURES;
  bytes big = canonical();
  put32(big, 18, 640), put32(big, 22, 480), big[28] = 24;
  bytes oldheader = canonical();
  put32(oldheader, 14, 12);
  bytes toomany = canonical();
  put32(toomany, 46, 300);
  bytes overlap = canonical();
  put32(overlap, 10, 500);
  struct { const char *what; bytes file; const char *says; } cases[] = {
      {"short", bytes(1200, 1), "quelt: quelt.bmp: too short: 1200 bytes, the picture needs 17462"},
      {"short BMP", cut(9000),
       "quelt: quelt.bmp: too short: 9000 bytes, the picture needs 17462"},
      {"headers cut", cut(30),
       "quelt: quelt.bmp: too short: 30 bytes, the picture needs 17462"},
      {"24 bits", slurp(fx + "/magick24.bmp"),
       "quelt: quelt.bmp is 256 × 64 with 24 bits per pixel; it needs 256 × 64 with 8 bits per pixel \\(256 colours\\)"},
      {"640 x 480", big, "quelt: quelt.bmp is 640 × 480 with 24 bits per pixel"},
      {"RLE8", slurp(fx + "/magick-rle8.bmp"), "quelt: quelt.bmp is RLE8; it needs to be uncompressed"},
      {"old header", oldheader, "quelt: quelt.bmp has a BMP header of 12 bytes"},
      {"300 colours", toomany, "quelt: quelt.bmp has a colour table of 300 entries"},
      {"rows in the colours", overlap, "quelt: quelt.bmp is damaged"}};
  for (auto &c : cases) {
    write(c.file);
    EXPECT_EXIT((atexit(saymode), load()), testing::ExitedWithCode(2),
                std::string(c.says) + ".*\n\\[mode 3\\]$")
        << c.what;
  }
}

TEST_F(Picture, UnreadableFiles) {
  mkdir("quelt.bmp", 0755);
  EXPECT_EXIT((atexit(saymode), load()), testing::ExitedWithCode(2),
              "^quelt: quelt.bmp: Is a directory\n\\[mode 3\\]$");
  rmdir("quelt.bmp");
  symlink("quelt.bmp", "quelt.bmp");
  EXPECT_EXIT((atexit(saymode), load()), testing::ExitedWithCode(2),
              "^quelt: quelt.bmp: Too many levels of symbolic links\n\\[mode 3\\]$");
  unlink("quelt.bmp");
  if (geteuid() != 0) {  // root reads it anyway
    write(canonical());
    chmod("quelt.bmp", 0);
    EXPECT_EXIT((atexit(saymode), load()), testing::ExitedWithCode(2),
                "^quelt: quelt.bmp: Permission denied\n\\[mode 3\\]$");
  }
}

// No memory for a buffer: exit status 1 at once, nothing said, the display left in graphics.
TEST_F(Picture, NoMemory) {
  write(canonical());
  EXPECT_EXIT((atexit(saymode), failsize = 1024, readpalette()), testing::ExitedWithCode(1),
              "^\\[mode 13\\]$");
  EXPECT_EXIT((atexit(saymode), readpalette(), loadpalette(), free(pal), failsize = 16384, readtexture()),
              testing::ExitedWithCode(1), "^\\[mode 13\\]$");
}

// mkpicture.cpp - makes the built-in picture, assets/quelt.bmp: "QUELT" over a seamless plasma.
// Integers throughout (the sine table truncates products that lie well clear of integers),
// so the file comes out the same byte for byte everywhere.
// Usage: mkpicture OUT.bmp
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

static int sine[256];  // 127 sin(k 2pi / 256), the same rule as the demo's table

static int s(int k) { return sine[k & 255]; }

// The five letters, 5 x 7 cells each.
static const char *glyphs[5][7] = {
    {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"},
    {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."},
    {"#####", "#....", "#....", "####.", "#....", "#....", "#####"},
    {"#....", "#....", "#....", "#....", "#....", "#....", "#####"},
    {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}};

static const int cell = 7;               // pixels to a cell
static const int left = 20, top = 7;     // where the word starts
static const int pitch = 5 * cell + 10;  // from one letter to the next

static bool letter(int u, int v) {
  if (v < top || v >= top + 7 * cell || u < left) return false;
  int n = (u - left) / pitch, cu = (u - left) % pitch / cell, cv = (v - top) / cell;
  return n < 5 && cu < 5 && glyphs[n][cv][cu] == '#';
}

static void put16(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
static void put32(uint8_t *p, uint32_t v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fputs("usage: mkpicture OUT.bmp\n", stderr);
    return 2;
  }
  for (int k = 0; k < 256; k++) sine[k] = int(std::sin((k * 3.141592653589793) / 128) * 127);

  static uint8_t file[1078 + 16384];
  uint8_t *h = file;
  h[0] = 'B', h[1] = 'M';
  put32(h + 2, sizeof file);
  put32(h + 10, 1078);
  put32(h + 14, 40);
  put32(h + 18, 256);
  put32(h + 22, 64);
  put16(h + 26, 1);
  put16(h + 28, 8);
  put32(h + 34, 16384);
  put32(h + 38, 2835);
  put32(h + 42, 2835);
  put32(h + 46, 256);

  // Colours 0..191: one cycle through six stops, 32 steps apart, for the plasma.
  // 192..239: the letters, light at the top to deep at the bottom. 240..255: their shadow.
  static const int stops[7][3] = {
      {10, 12, 48}, {0, 112, 140}, {150, 232, 220}, {252, 204, 84}, {204, 40, 72}, {92, 22, 116}, {10, 12, 48}};
  uint8_t *pal = file + 54;
  for (int n = 0; n < 256; n++) {
    int rgb[3];
    for (int k = 0; k < 3; k++) {
      if (n < 192) {
        const int *p = stops[n / 32], *q = stops[n / 32 + 1];
        rgb[k] = p[k] + (q[k] - p[k]) * (n % 32) / 32;
      } else if (n < 240) {
        static const int hi[3] = {255, 250, 210}, lo[3] = {200, 70, 10};
        rgb[k] = hi[k] + (lo[k] - hi[k]) * (n - 192) / 47;
      } else {
        static const int dark[3] = {20, 6, 30};
        rgb[k] = dark[k] * (n - 240) / 15;
      }
    }
    pal[4 * n] = uint8_t(rgb[2]), pal[4 * n + 1] = uint8_t(rgb[1]), pal[4 * n + 2] = uint8_t(rgb[0]);
  }

  // Every term repeats every 256 columns and every 64 rows, so the picture tiles seamlessly.
  for (int v = 0; v < 64; v++) {
    for (int u = 0; u < 256; u++) {
      int sum = s(2 * u) + s(4 * v + 32) + s(u + 8 * v) + s((s(u) >> 1) + 4 * v + s(3 * u) / 4);
      int n = (sum + 512) * 3 / 8 % 192;
      if (letter(u, v)) {
        n = 192 + (v - top) * 47 / (7 * cell - 1);
      } else {
        for (int d = 1; d <= 3 && n < 192; d++)  // shadow down and to the right, darkest near
          if (letter(u - d, v - d) || letter(u - d, v) || letter(u, v - d)) n = 240 + (d - 1) * 5;
      }
      file[1078 + (63 - v) * 256 + u] = uint8_t(n);  // bottom row first
    }
  }
  FILE *f = fopen(argv[1], "wb");
  if (!f || fwrite(file, 1, sizeof file, f) != sizeof file || fclose(f) != 0) {
    perror(argv[1]);
    return 1;
  }
  return 0;
}

// mkicon.cpp - makes the desktop icons from a recorded frame: a centred square, area-averaged.
// The frame is 320 x 200 shown at 4:3, so its pixels are 1.2 times as tall as wide and a square
// on the screen is 240 columns by 200 rows. Colours are averaged in linear light.
// Usage: mkicon FRAME.png DIR SIZE...   writes DIR/SIZExSIZE/apps/quelt.png for each SIZE
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

static double linear(int v) {  // sRGB byte to linear light
  double c = v / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

static int srgb(double c) {  // linear light to sRGB byte
  c = c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
  return int(std::lround(std::fmin(std::fmax(c, 0.0), 1.0) * 255));
}

// The share of each of n source pixels in each of size output pixels, as weights[out][source].
static std::vector<std::vector<double>> shares(int n, int size) {
  std::vector<std::vector<double>> w(size, std::vector<double>(n));
  for (int o = 0; o < size; o++) {
    double lo = double(o) * n / size, hi = double(o + 1) * n / size;
    for (int k = int(lo); k < n && k < hi; k++)
      w[o][k] = (std::fmin(hi, k + 1.0) - std::fmax(lo, double(k))) / (hi - lo);
  }
  return w;
}

int main(int argc, char **argv) {
  if (argc < 4) {
    fputs("usage: mkicon FRAME.png DIR SIZE...\n", stderr);
    return 2;
  }
  png_image in{};
  in.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&in, argv[1])) {
    fprintf(stderr, "mkicon: %s: %s\n", argv[1], in.message);
    return 2;
  }
  in.format = PNG_FORMAT_RGB;
  std::vector<png_byte> rgb(PNG_IMAGE_SIZE(in));
  if (!png_image_finish_read(&in, nullptr, rgb.data(), 0, nullptr)) {
    fprintf(stderr, "mkicon: %s: %s\n", argv[1], in.message);
    return 2;
  }
  int w = int(in.width), h = int(in.height);
  int cw = std::min(w, int(std::lround(h * 1.2))), x0 = (w - cw) / 2;  // the square's columns

  for (int a = 3; a < argc; a++) {
    int size = atoi(argv[a]);
    if (size < 1 || size > 1024) {
      fprintf(stderr, "mkicon: %s is not an icon size\n", argv[a]);
      return 2;
    }
    auto wx = shares(cw, size), wy = shares(h, size);
    std::vector<double> rows(size_t(h) * size * 3);  // each source row narrowed to size columns
    for (int sy = 0; sy < h; sy++)
      for (int ox = 0; ox < size; ox++)
        for (int sx = 0; sx < cw; sx++)
          if (wx[ox][sx] != 0)
            for (int ch = 0; ch < 3; ch++)
              rows[(size_t(sy) * size + ox) * 3 + ch] += wx[ox][sx] * linear(rgb[(size_t(sy) * w + x0 + sx) * 3 + ch]);
    std::vector<png_byte> out(size_t(size) * size * 3);
    for (int oy = 0; oy < size; oy++)
      for (int i = 0; i < size * 3; i++) {
        double sum = 0;
        for (int sy = 0; sy < h; sy++) sum += wy[oy][sy] * rows[size_t(sy) * size * 3 + i];
        out[size_t(oy) * size * 3 + i] = png_byte(srgb(sum));
      }
    std::string dir = std::string(argv[2]) + "/" + std::to_string(size) + "x" + std::to_string(size) + "/apps";
    std::filesystem::create_directories(dir);
    std::string path = dir + "/quelt.png";
    png_image o{};
    o.version = PNG_IMAGE_VERSION;
    o.width = png_uint_32(size), o.height = png_uint_32(size), o.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&o, path.c_str(), 0, out.data(), 0, nullptr)) {
      fprintf(stderr, "mkicon: %s: %s\n", path.c_str(), o.message);
      return 2;
    }
  }
  return 0;
}

// sixelrace.cpp - quelt's sixel encoder against libsixel's sixel_encode on the same frames:
// the bytes of each frame and the time each takes, medians over the frames of a cycle.
#include <sixel.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "device/terminal/encode.h"
#include "texture.h"

// The vector comes by value, so sorting leaves the caller's frame order alone. It must hold at
// least one element; an even count averages the middle two, so 1, 2, 3, 10 gives 2.5.
static double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

static double seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// libsixel hands its output over in pieces through this callback; priv is the string given to
// sixel_output_new, and each piece is appended to it.
static int collect(char *data, int size, void *priv) {
  static_cast<std::string *>(priv)->append(data, size_t(size));
  return 0;
}

int main(int argc, char **argv) {
  int frames = argc > 1 ? atoi(argv[1]) : 64;  // frames of the cycle, spread over its 256
  builtinframe();
  frameview f = pcframe();
  unsigned char palette[768];
  // DAC levels run 0 to 63 and libsixel takes 0 to 255: 63 becomes 255, 32 becomes 129.
  for (int n = 0; n < 256; n++)
    for (int k = 0; k < 3; k++) palette[3 * n + k] = uint8_t(f.dac[n][k] * 255 / 63);
  sixel_dither_t *dither;
  if (SIXEL_FAILED(sixel_dither_new(&dither, 256, nullptr))) return 2;
  sixel_dither_set_palette(dither, palette);
  sixel_dither_set_pixelformat(dither, SIXEL_PIXELFORMAT_PAL8);
  std::string theirs, ours;
  sixel_output_t *output;
  if (SIXEL_FAILED(sixel_output_new(&output, collect, &theirs, nullptr))) return 2;
  const int sizes[][2] = {{320, 240}, {640, 480}, {960, 720}, {1280, 960}};
  for (auto &size : sizes) {
    int w = size[0], h = size[1];
    std::vector<uint8_t> big(size_t(w) * h);
    std::vector<double> ourbytes, theirbytes, ourtime, theirtime, ratio;
    sixelstate st;
    for (int n = 0; n < frames; n++) {
      // Integer division sets the stride: 64 frames step 4 states each and cover all 256, while
      // 100 step 2 and cover 200.
      for (int k = 0; k < 256 / frames; k++) framestep();
      drawframe();
      // Nearest-pixel scaling, done before the clock starts: libsixel's time leaves it out, while
      // sixelencode gets the unscaled frame and the target size. At h = 480, row 479 reads source
      // row 199.
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) big[size_t(y) * w + x] = f.pixels[y * 200 / h * f.pitch + x * 320 / w];
      double t0 = seconds();
      sixelencode(st, f, ours, {0, 0, w, h}, true);  // the registers with every image, as libsixel's
      double t1 = seconds();
      // Since collect only appends, the last frame's bytes must go first or the sizes would add
      // up.
      theirs.clear();
      sixel_encode(big.data(), w, h, 8, dither, output);
      double t2 = seconds();
      ourbytes.push_back(double(ours.size())), theirbytes.push_back(double(theirs.size()));
      ourtime.push_back(t1 - t0), theirtime.push_back(t2 - t1);
      // Kept frame by frame, so the largest shows the worst single frame, which a ratio of the two
      // medians would hide.
      ratio.push_back(double(ours.size()) / double(theirs.size()));
    }
    printf("%d x %d, %d frames: bytes a frame quelt %.0f, libsixel %.0f (quelt/libsixel median %.3f, largest %.3f); "
           "time a frame quelt %.0f us, libsixel %.0f us (libsixel/quelt %.1f)\n",
           w, h, frames, median(ourbytes), median(theirbytes), median(ratio),
           *std::max_element(ratio.begin(), ratio.end()), median(ourtime) * 1e6, median(theirtime) * 1e6,
           median(theirtime) / median(ourtime));
  }
  sixel_output_unref(output);
  sixel_dither_unref(dither);
  return 0;
}

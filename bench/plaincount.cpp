// plaincount.cpp - the renderer's and the window scaler's plain paths (those of a build without
// x86's vector instructions, such as ARM64's) on their own: N frames of the built-in picture,
// each drawn by drawframe and scaled by sharpscale to W x H. bench/plain.sh counts their
// instructions with callgrind. "vector" after them takes the scaler's vector way where the
// build has one (NEON on ARM64), for counting that way's instructions on a machine of its own.
// Usage: quelt_plaincount N W H [vector]
#include <cstdlib>
#include <string>
#include <vector>

#include "device/scale/scale.h"
#include "texture.h"

int main(int argc, char **argv) {
  if (argc != 4 && argc != 5) return 2;
  long frames = atol(argv[1]);
  int w = atoi(argv[2]), h = atoi(argv[3]);
  builtinframe();
  std::vector<uint32_t> out(size_t(w) * h);
  scaler s;
  s.fast = argc == 5 && std::string(argv[4]) == "vector";
  for (long n = 0; n < frames; n++) {
    framestep();
    drawframe();
    sharpscale(s, pcframe(), out.data(), w, w, h);
  }
  return out[size_t(h / 2) * w + w / 2] == 0x12345678;  // the pixels are used
}

// termframes.cpp - frames of the terminal display's images as it sends them, to standard
// output: for replaying to a terminal with no encoder, as fast as it reads them, or paced (at
// 70.086 a second, each written whole; those whose time has passed meanwhile are left out).
// Usage: quelt_termframes sixel|kitty WIDTH HEIGHT FRAMES [paced]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "device/terminal/encode.h"
#include "texture.h"

int main(int argc, char **argv) {
  if (argc < 5 || (strcmp(argv[1], "sixel") != 0 && strcmp(argv[1], "kitty") != 0)) {
    fprintf(stderr, "usage: quelt_termframes sixel|kitty WIDTH HEIGHT FRAMES [paced]\n");
    return 2;
  }
  bool six = !strcmp(argv[1], "sixel");
  pixelplace p{0, 0, atoi(argv[2]), atoi(argv[3])};
  long frames = atol(argv[4]);
  builtinframe();
  sixelstate st;
  kittystate kt;
  bool paced = argc > 5 && !strcmp(argv[5], "paced");
  std::vector<std::string> out(static_cast<size_t>(frames));  // made first, so that nothing is encoded meanwhile
  for (long n = 0; n < frames; n++) {
    framestep();
    drawframe();
    if (six) sixelencode(st, pcframe(), out[size_t(n)], p, n == 0);
    else kittyencode(kt, pcframe(), out[size_t(n)], p, n == 0);
  }
  auto start = std::chrono::steady_clock::now();
  auto due = [&](long n) { return start + std::chrono::nanoseconds(n * refreshnum / refreshden); };
  for (long n = 0; n < frames; n++) {
    if (paced && n > 0 && std::chrono::steady_clock::now() > due(n + 1)) continue;  // its time has gone
    if (paced) std::this_thread::sleep_until(due(n));
    if (fwrite(out[size_t(n)].data(), 1, out[size_t(n)].size(), stdout) != out[size_t(n)].size()) return 1;
    fflush(stdout);
  }
  return 0;
}

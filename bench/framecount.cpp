// framecount.cpp - the frames a terminal shows a second: a small square of the X screen inside
// the picture read back over and over, each change of it a new frame shown.
// Usage: quelt_framecount SECONDS X Y [SIDE]   prints the changes seen and the seconds taken
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: quelt_framecount SECONDS X Y [SIDE]\n");
    return 2;
  }
  double seconds = atof(argv[1]);
  int x = atoi(argv[2]), y = atoi(argv[3]), side = argc > 4 ? atoi(argv[4]) : 16;
  Display *d = XOpenDisplay(nullptr);
  if (!d) {
    fprintf(stderr, "quelt_framecount: no X display\n");
    return 2;
  }
  Window root = DefaultRootWindow(d);
  std::vector<char> last, now;
  int changes = 0;
  auto start = std::chrono::steady_clock::now();
  double taken = 0;
  while (taken < seconds) {
    XImage *img = XGetImage(d, root, x, y, unsigned(side), unsigned(side), AllPlanes, ZPixmap);
    if (!img) return 2;
    now.assign(img->data, img->data + size_t(img->bytes_per_line) * side);
    XDestroyImage(img);
    if (!last.empty() && now != last) changes++;
    last.swap(now);
    std::this_thread::sleep_for(std::chrono::microseconds(500));  // a frame lasts 14 ms at the least
    taken = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  printf("%d %.3f\n", changes, taken);
  XCloseDisplay(d);
  return 0;
}

// windowfloor.cpp - the least a window display can do on an X server without a GPU: the 4:3
// picture rectangle filled with stores past the caches and sent with XShmPutImage, 70.086 times
// a second, in a window of the size given. bench/window.sh sets quelt against it.
// Usage: quelt_windowfloor WIDTH HEIGHT FRAMES
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "device/scale/scale.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Each pixel of the rectangle (x, y, w, h) of a buffer pitch pixels wide stored once.
static void fill(uint32_t *pixels, int pitch, int x, int y, int w, int h, uint32_t colour) {
  for (int r = 0; r < h; r++) {
    uint32_t *line = pixels + size_t(y + r) * pitch + x;
    int n = 0;
#if defined(__SSE2__)
    for (; n < w && (reinterpret_cast<uintptr_t>(line + n) & 15); n++) line[n] = colour;
    __m128i v = _mm_set1_epi32(int(colour));
    for (; n + 4 <= w; n += 4) _mm_stream_si128(reinterpret_cast<__m128i *>(line + n), v);
#endif
    for (; n < w; n++) line[n] = colour;
  }
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: quelt_windowfloor WIDTH HEIGHT FRAMES\n");
    return 2;
  }
  int width = atoi(argv[1]), height = atoi(argv[2]);
  long frames = atol(argv[3]);
  Display *d = XOpenDisplay(nullptr);
  if (!d || !XShmQueryExtension(d)) {
    fprintf(stderr, "quelt_windowfloor: no X display with shared memory\n");
    return 2;
  }
  int screen = DefaultScreen(d);
  Window win = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, unsigned(width), unsigned(height), 0, 0, 0);
  XSelectInput(d, win, StructureNotifyMask);
  XMapWindow(d, win);
  for (XEvent e;;)
    if (XNextEvent(d, &e), e.type == MapNotify) break;
  XSelectInput(d, win, 0);

  XShmSegmentInfo shm{};
  XImage *image = XShmCreateImage(
      d, DefaultVisual(d, screen), unsigned(DefaultDepth(d, screen)), ZPixmap, nullptr, &shm, unsigned(width),
      unsigned(height));
  shm.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * height, IPC_CREAT | 0600);
  shm.shmaddr = image->data = static_cast<char *>(shmat(shm.shmid, nullptr, 0));
  shm.readOnly = False;
  XShmAttach(d, &shm);
  XSync(d, False);
  shmctl(shm.shmid, IPC_RMID, nullptr);  // gone once both sides let go
  GC gc = XCreateGC(d, win, 0, nullptr);

  auto *pixels = reinterpret_cast<uint32_t *>(image->data);
  int pitch = image->bytes_per_line / 4, x, y, w, h;
  picturerect(width, height, x, y, w, h);
  std::fill(pixels, pixels + size_t(pitch) * height, 0u);
  XShmPutImage(d, win, gc, image, 0, 0, 0, 0, unsigned(width), unsigned(height), False);
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  long long next = t.tv_sec * 1000000000LL + t.tv_nsec;
  for (long n = 0; n < frames; n++) {
    fill(pixels, pitch, x, y, w, h, uint32_t(n * 0x010203));
    XShmPutImage(d, win, gc, image, x, y, x, y, unsigned(w), unsigned(h), False);
    XSync(d, False);                       // as SDL does after each update
    next += 1000000000LL * 1796 / 125875;  // the retrace's period, 1/70.086 s
    timespec at{time_t(next / 1000000000), long(next % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {}
  }
  XShmDetach(d, &shm);
  XSync(d, False);
  image->data = nullptr;  // the segment's, not Xlib's to free
  XDestroyImage(image);
  shmdt(shm.shmaddr);
  XCloseDisplay(d);
  return 0;
}

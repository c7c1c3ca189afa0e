// clock_win32.cpp - the virtual PC's clock on Windows: the performance counter in ns, and a
// sleep on a high-resolution waitable timer (a plain one where the system has none), never a spin.
#include <windows.h>

#include "pc.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

static int64_t frequency() {
  static const int64_t f = [] {
    LARGE_INTEGER q;
    QueryPerformanceFrequency(&q);
    return int64_t(q.QuadPart);
  }();
  return f;
}

int64_t nanos() {
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  int64_t f = frequency(), n = c.QuadPart;
  return n / f * 1000000000 + n % f * 1000000000 / f;
}

// The timer the sleeps wait on: a high-resolution one (Windows 10 1803 and later); else a plain
// one, with the system's timer made as fine as it goes (1 ms) for as long as the process runs.
static HANDLE timer() {
  static const HANDLE t = [] {
    HANDLE h = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (h) return h;
    timeBeginPeriod(1);
    return CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
  }();
  return t;
}

void sleepuntil(int64_t t) {
  for (int64_t now; (now = nanos()) < t;) {
    LARGE_INTEGER due;
    due.QuadPart = -((t - now + 99) / 100);  // relative, in units of 100 ns
    HANDLE h = timer();
    if (h && SetWaitableTimer(h, &due, 0, nullptr, nullptr, FALSE)) WaitForSingleObject(h, INFINITE);
    else Sleep(DWORD((t - now) / 1000000 + 1));
  }
}

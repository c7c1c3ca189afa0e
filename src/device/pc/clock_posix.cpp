// clock_posix.cpp - the virtual PC's clock on a POSIX system: CLOCK_MONOTONIC, in ns.
#include <ctime>

#include "pc.h"

int64_t nanos() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void sleepuntil(int64_t t) {
  timespec ts{time_t(t / 1000000000), long(t % 1000000000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {}
}

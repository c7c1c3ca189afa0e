// common.h - a virtual PC for tests: no display, no keyboard but what a test types.
#pragma once
#include <gtest/gtest.h>

#include "device/host/host.h"
#include "device/pc/keys.h"
#include "device/scale/scale.h"
#include "device/web/web.h"
#include "device/window/window.h"
#include "quelt.h"

// The built-in picture loaded as the demo loads it, in this process, on a machine reset for
// tests: its colours in the DAC, its texels in image, the tables built (builtin.cpp).
void loadbuiltin();

// A machine as at power-on, with the counters of the demo at zero.
class Machine : public ::testing::Test {
 protected:
  void SetUp() override {
    devuse(&nullhost, -1);
    devreset();
    a = b = c = xs = 0;
    tmp1 = tmp3 = 0;
    maketables();
  }
  // The frame state of frame n, as the demo's loop leaves it before drawing frame n.
  static void toframe(long n) {
    framestart();
    for (long k = 0; k < n; k++) framestep();
  }
};

// headless.h - the display "none": nothing shown, frames as fast as the CPU allows, standard
// input as the keyboard.
#pragma once
#include "../display.h"

extern const presenter headless;

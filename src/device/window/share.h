// share.h - what the window displays of each system (window.cpp over SDL, window_win32.cpp over
// Win32) do alike, in neither's API: the first window's size, PrintScreen's picture, and
// their two presenters made from one set of hooks.
#pragma once
#include "../display.h"

// The first window's client size on a desktop of dw x dh: the largest 4:3 within three
// quarters of it, at least 640 x 480.
void firstwindowsize(int dw, int dh, int &w, int &h);

// PrintScreen: the frame as an indexed PNG, the next free quelt0001.png, quelt0002.png, ...,
// and a line on standard error that says where, or why not.
void screenshot(const frameview &shown);

// The hooks of both displays as one presenter, named and opened as "window" or "fullscreen".
constexpr presenter named(presenter hooks, const char *name, void (*open)()) {
  hooks.name = name;
  hooks.open = open;
  return hooks;
}

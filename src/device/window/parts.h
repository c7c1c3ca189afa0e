// parts.h - between the window displays' own files: SDL's loading, the frame through the GPU,
// and what only the X server's own library can say or do.
#pragma once
#include <cstdarg>

#include "../pc/pc.h"
#include "sdl.h"

// The GPU's path for this window, when the GPU is a real one or SDL_RENDER_DRIVER names a
// renderer (false: the window surface's path); the frame shown through it; all of it freed.
bool gpuup(SDL_Window *win);
bool gpuon();
void gpushow(const frameview &f);
void gpudrop();
bool gpuwanted();  // gpuup may find a GPU: one could be there, or one is asked for
bool gpunode();    // the system has a GPU's device node (without one, OpenGL is software)

// The Wayland client library's messages, through log (format and arguments, as printf),
// in the copy SDL will load.
void waylandlog(void (*log)(const char *fmt, va_list ap));
// Whether the Wayland display SDL will connect to offers a seat (input devices' home):
// 1 it does, 0 it has none, -1 cannot tell (no client library, no connection).
int waylandseat();
// The frame in shared-memory buffers of our own on win's Wayland surface, in place of SDL's
// window surface: waylandup sets it up (false: not Wayland, or the compositor or the client
// library lacks what it needs), waylandon says it is; waylandshow draws f sharply scaled into
// a buffer of w x h pixels the compositor does not hold and commits it, the borders too when
// whole (false: the frame is left out); waylanddrop frees it all, before the window goes.
bool waylandup(SDL_Window *win);
bool waylandon();
bool waylandshow(const frameview &f, int w, int h, bool whole);
void waylanddrop();

// Xlib as SDL loaded it: gone called (it must not return) when the connection breaks, in place
// of Xlib's own handler, which prints and exits while SDL still holds the dead connection.
// Requests the server refuses are said once a kind and the run goes on; on the window
// watched, a refusal is noted as the window gone (xlost).
void xwatch(void (*gone)());
void xwatchwindow(unsigned long id);     // the X window that is ours to draw in (0: none)
bool xlost();                            // it has been destroyed under us
unsigned long xwindow(SDL_Window *win);  // a window's X id, 0 on another video driver
void xsettle();  // the server's answers to what was asked, before SDL quits and puts Xlib's handler back
bool xmanaged(SDL_Window *win);                   // a window manager runs that can be asked for full screen
void xfollow(SDL_Window *win, unsigned long id);  // size and expose events of a window not ours

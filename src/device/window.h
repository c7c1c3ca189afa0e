// window.h - the parts of the window displays: the frame through the GPU, and what only the X
// server's own library can say or do.
#pragma once
#include "sdl.h"

// The GPU's path for this window, when the GPU is a real one or SDL_RENDER_DRIVER names a
// renderer (false: the window surface's path); the frame shown through it; all of it freed.
bool gpuup(SDL_Window *win);
bool gpuon();
void gpushow();
void gpudrop();
bool gpuwanted();  // gpuup may find a GPU: one could be there, or one is asked for

// Xlib as SDL loaded it: gone called (it must not return) when the connection breaks, in place
// of Xlib's own handler, which prints and exits while SDL still holds the dead connection.
// Requests the server refuses no longer end the run there: they are said, or, on the window
// watched, noted as the window gone (xlost).
void xwatch(void (*gone)());
void xwatchwindow(unsigned long id);      // the X window that is ours to draw in (0: none)
bool xlost();                             // it has been destroyed under us
unsigned long xwindow(SDL_Window *win);   // a window's X id, 0 on another video driver
void xsettle();  // the server's answers to what was asked, before SDL quits and puts Xlib's handler back
bool xmanaged(SDL_Window *win);            // a window manager runs that can be asked for full screen
void xfollow(SDL_Window *win, unsigned long id);  // size and expose events of a window not ours

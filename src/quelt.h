// quelt.h - the globals that the stretches of the demo share, and the stretches themselves.
#pragma once
#include <cstdint>
#include <cstdio>

#include "device/device.h"

extern FILE *pf;       // the picture file, open from the palette stage to the end of the texture stage
extern int8_t *pal;    // the picture's colour table as stored: 256 x blue, green, red, reserved
extern int8_t *image;  // the texture, 256 columns x 64 rows of palette indices, row 0 on top
extern int16_t i;      // the loop counter of start-up

extern int8_t seno[256];    // 127 sin(i 2pi / 256), truncated toward zero
extern int8_t coseno[256];  // 127 cos(i 2pi / 256), truncated toward zero

extern int16_t a;      // scale phase, 0..255
extern int16_t b;      // rotation, 0..127; the angle index is 2b
extern int16_t c;      // wave phase, +2 a frame, wrapping
extern int16_t xs;     // pan phase, 0..255
extern int16_t scale;  // zoom of the frame, (seno[a] + 280) >> 2: 38..101
extern int32_t tmp1;   // per-pixel step of nx, 1/256 texel
extern int32_t tmp3;   // per-pixel step taken off ny, 1/256 texel

extern int16_t y, x;    // the pixel being drawn
extern int16_t nx, ny;  // its texture coordinates in 8.8 form
extern int32_t tmp2;    // the row's start column, whole texels
extern int32_t tmp4;    // the row's start row, negated, whole texels
extern uint16_t ind;    // the pixel's offset in screen
extern int8_t col;      // the pixel's palette index

extern const unsigned char builtin[];  // the picture shown when there is no quelt.bmp
extern const unsigned builtinsize;

void readpalette();  // open the picture, read its colour table into pal
void loadpalette();  // pal into the DAC
void readtexture();  // allocate image, read the pixel rows into it, close the picture
void maketables();   // fill seno and coseno
void framestart();   // the frame state before the first frame
void framestep();    // one step of the frame state, paced by the vertical retrace
void drawframe();    // the whole frame into screen

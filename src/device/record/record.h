// record.h - QUELT_RECORD: every frame drawn, to an animated GIF, PNG files or a video; and
// one PNG of a frame, for screenshots.
#pragma once
#include <cstdint>
#include <string>

#include "../pc/pc.h"

void recopen(const std::string &path);  // checks the path and begins; refused there when it is bad
void recframe(const frameview &f);      // a whole frame, captured: queued for the writer thread
void recend(bool keep);                 // finish: keep the file, every frame written, or remove it
void recprogress(void (*draw)());       // drawn while the run waits for the writer (a progress line)
uint64_t recwritten();                  // frames written so far
std::string reckept();                  // what a run that is stopped now keeps ("": nothing)
std::string recleft();                  // where what was written is left when not finished
int64_t recsize();                      // bytes written so far (-1: all at the end)

// One indexed 8-bit PNG of a 320 x 200 frame, pHYs 6:5, written whole under name or not at
// all; false with why set on failure.
bool writepng(const char *name, const uint8_t *pixels, const uint8_t colours[256][3], std::string &why);
// The same under the first name of pattern's numbers (quelt%04d.png: 1 to 9999) that no file
// has yet, set in name ("" when none could be had).
bool writenewpng(
    const char *pattern, const uint8_t *pixels, const uint8_t colours[256][3], std::string &name, std::string &why);

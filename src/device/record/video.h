// video.h - what recording a video through ffmpeg is on every system: its command line, why it
// failed from what it printed, and each frame as the raw RGB it reads.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// ffmpeg's arguments, the program's name first, for rec.target written to rec.part; absolute
// says that rec.part is a full path on this system.
std::vector<std::string> ffmpegargs(bool absolute);
// Why ffmpeg failed, from what it printed: the system's reason when the file could not take the
// video (a full disk, a quota), else "ffmpeg: " and its first line; "" when it printed nothing.
std::string ffmpegreason(const std::string &said);
// rec.last in rec.rgb's colours, 320 x 200 x 3 bytes, for the encoder's pipe.
const uint8_t *videorgb();
extern const size_t videorgbsize;

// web.h - the web page's keys, which every build can test.
#pragma once
#include <cstdint>

// A browser key by its KeyboardEvent.key, as the DOS read returns it: the bytes in out and
// their count, 0 for none.
int webkey(const char *key, bool ctrl, bool alt, uint8_t out[4]);

// ascii.h - UTF-8 text as plain ASCII for the DOS console: the few non-ASCII characters of
// our messages by their nearest ASCII, anything else as '?'.
#pragma once
#include <stdint.h>

struct asciistate {
  uint32_t code;  // the character being decoded
  int left;       // its continuation bytes still to come
};

// The next byte of UTF-8 text: the ASCII character to write, or -1 when none is complete yet.
inline int toascii(asciistate &s, uint8_t byte) {
  if (s.left > 0 && (byte & 0xC0) == 0x80) {
    s.code = s.code << 6 | (byte & 0x3F);
    if (--s.left) return -1;
    switch (s.code) {
      case 0xD7: return 'x';  // multiplication sign
      case 0x2010:
      case 0x2011:
      case 0x2012:
      case 0x2013:
      case 0x2014:
      case 0x2212: return '-';
      case 0x2018:
      case 0x2019: return '\'';
      case 0x201C:
      case 0x201D: return '"';
      case 0xA0: return ' ';
      default: return '?';
    }
  }
  s.left = 0;  // a sequence broken off is dropped
  int out = byte;
  if (byte >= 0xC0 && byte < 0xF8) {
    s.left = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
    s.code = byte & (0x3F >> s.left);
    out = -1;
  } else if (byte >= 0x80) {
    out = '?';
  }
  return out;
}

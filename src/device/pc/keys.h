// keys.h - the key table: keys and characters as the DOS read function returns them. Each
// display turns its own events into a key at its boundary and looks it up here.
#pragma once
#include <cstdint>

enum class key : uint8_t {
  none,
  enter,
  escape,
  backspace,
  tab,
  f1,
  f2,
  f3,
  f4,
  f5,
  f6,
  f7,
  f8,
  f9,
  f10,
  up,
  down,
  left,
  right,
  home,
  end,
  pageup,
  pagedown,
  insert,
  del,
};
// A key as the DOS read function returns it: a control character, or 0 and the BIOS scan
// code, in out; their count (0: nothing, as for Alt+Enter, the displays' full-screen switch).
int doskey(key k, bool alt, uint8_t out[2]);
uint8_t ctrlletter(uint32_t c);         // Ctrl with a letter: its control character 1..26 (0: not a letter)
int32_t utf8(const unsigned char *&p);  // the code point at p, p past it (-1: malformed)
int cp437(uint32_t codepoint);          // a Unicode character in code page 437 (-1: none there)

// webkey.cpp - a browser's keys as the DOS read function returns them.
#include <cstring>

#include "../pc/keys.h"
#include "web.h"

// A browser's KeyboardEvent.key: the bytes in out and their count (0 for none).
int webkey(const char *name, bool ctrl, bool alt, uint8_t out[4]) {
  static const struct {
    const char *name;
    key k;
  } named[] = {
      {"Enter", key::enter},
      {"Escape", key::escape},
      {"Backspace", key::backspace},
      {"Tab", key::tab},
      {"F1", key::f1},
      {"F2", key::f2},
      {"F3", key::f3},
      {"F4", key::f4},
      {"F5", key::f5},
      {"F6", key::f6},
      {"F7", key::f7},
      {"F8", key::f8},
      {"F9", key::f9},
      {"F10", key::f10},
      {"ArrowUp", key::up},
      {"ArrowDown", key::down},
      {"ArrowLeft", key::left},
      {"ArrowRight", key::right},
      {"Home", key::home},
      {"End", key::end},
      {"PageUp", key::pageup},
      {"PageDown", key::pagedown},
      {"Insert", key::insert},
      {"Delete", key::del}};
  for (auto e : named)
    if (!strcmp(name, e.name)) return doskey(e.k, alt, out);
  // one character; anything longer is a named key DOS does not see
  const unsigned char *p = reinterpret_cast<const unsigned char *>(name);
  int32_t cp = *p ? utf8(p) : -1;
  if (cp < 0 || *p) return 0;
  if (uint8_t c = ctrlletter(uint32_t(cp)); ctrl && !alt && c) return out[0] = c, 1;
  int c = cp437(uint32_t(cp));
  if (c < 0 || ctrl || alt) return 0;
  out[0] = uint8_t(c);
  return 1;
}

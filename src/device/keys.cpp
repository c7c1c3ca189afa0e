// keys.cpp - keys and host characters as the DOS read function returns them; the browser's keys.
#include <cstring>

#include "machine.h"

// Turns key presses and Unicode characters into the bytes a DOS program reads. A browser key name
// goes first through the table of named keys to doskey; failing that, utf8 decodes it as a single
// character, which becomes a control code through ctrlletter or a code page byte through cp437.
// The tables are constant and no state is kept between calls: results go into the caller's buffer,
// and the returned count says how many bytes of it are valid.
int cp437(uint32_t cp) {
  static const uint16_t high[128] = {
      0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
      0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
      0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
      0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
      0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
      0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
      0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
      0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
  if (cp >= 0x20 && cp < 0x7F) return int(cp);
  for (int n = 0; n < 128; n++)
    if (high[n] == cp) return 0x80 + n;
  return -1;
}

// The keys that are not characters: a control character, or 0 and the BIOS scan code.
static const struct { key k; uint8_t code, scan; } dostable[] = {
    {key::enter, 13, 0},    {key::escape, 27, 0},   {key::backspace, 8, 0}, {key::tab, 9, 0},
    {key::f1, 0, 0x3B},     {key::f2, 0, 0x3C},     {key::f3, 0, 0x3D},     {key::f4, 0, 0x3E},
    {key::f5, 0, 0x3F},     {key::f6, 0, 0x40},     {key::f7, 0, 0x41},     {key::f8, 0, 0x42},
    {key::f9, 0, 0x43},     {key::f10, 0, 0x44},    {key::home, 0, 0x47},   {key::up, 0, 0x48},
    {key::pageup, 0, 0x49}, {key::left, 0, 0x4B},   {key::right, 0, 0x4D},  {key::end, 0, 0x4F},
    {key::down, 0, 0x50},   {key::pagedown, 0, 0x51}, {key::insert, 0, 0x52}, {key::del, 0, 0x53}};

// A nonzero code in the table means one byte, and out[1] is then left untouched. A zero code means
// two bytes: F1 gives 0, 0x3B. Alt matters only for Enter, so Alt+F1 reads as F1, and a key not in
// the table gives 0.
int doskey(key k, bool alt, uint8_t out[2]) {
  if (k == key::enter && alt) return 0;
  for (auto e : dostable)
    if (e.k == k) {
      if (e.code) return out[0] = e.code, 1;
      out[0] = 0, out[1] = e.scan;
      return 2;
    }
  return 0;
}

// Setting bit 0x20 folds upper case onto lower: 'C' (0x43) becomes 0x63, which gives 3.
uint8_t ctrlletter(uint32_t c) {
  c |= 0x20;
  return c >= 'a' && c <= 'z' ? uint8_t(c - 'a' + 1) : 0;
}

// Reads at least one byte, so the caller checks for the end of the string first. p moves on even
// when the result is -1.
int32_t utf8(const unsigned char *&p) {
  uint32_t cp = *p++;
  int more = cp >= 0xF8 ? -1 : cp >= 0xF0 ? 3 : cp >= 0xE0 ? 2 : cp >= 0xC0 ? 1 : cp >= 0x80 ? -1 : 0;
  if (more < 0) return -1;
  // Strips the length bits from the lead byte: for C3 A9, more is 1, the mask 0x1F leaves 3, and
  // the next byte makes it 0xE9.
  if (more) cp &= 0x3F >> more;
  // A terminating zero is no continuation byte, so a cut-off sequence stops here without reading
  // past the string.
  for (; more && (*p & 0xC0) == 0x80; more--) cp = cp << 6 | (*p++ & 0x3F);
  return more ? -1 : int32_t(cp);
}

// A browser's KeyboardEvent.key: the bytes in out and their count (0 for none).
int webkey(const char *name, bool ctrl, bool alt, uint8_t out[4]) {
  static const struct { const char *name; key k; } named[] = {
      {"Enter", key::enter}, {"Escape", key::escape}, {"Backspace", key::backspace},
      {"Tab", key::tab}, {"F1", key::f1}, {"F2", key::f2}, {"F3", key::f3}, {"F4", key::f4},
      {"F5", key::f5}, {"F6", key::f6}, {"F7", key::f7}, {"F8", key::f8}, {"F9", key::f9},
      {"F10", key::f10}, {"ArrowUp", key::up}, {"ArrowDown", key::down},
      {"ArrowLeft", key::left}, {"ArrowRight", key::right}, {"Home", key::home},
      {"End", key::end}, {"PageUp", key::pageup}, {"PageDown", key::pagedown},
      {"Insert", key::insert}, {"Delete", key::del}};
  for (auto e : named)
    if (!strcmp(name, e.name)) return doskey(e.k, alt, out);
  // one character; anything longer is a named key DOS does not see
  const unsigned char *p = reinterpret_cast<const unsigned char *>(name);
  int32_t cp = *p ? utf8(p) : -1;
  // Bytes left over mean a longer name: "Shift" decodes 'S' and stops at 'h'.
  if (cp < 0 || *p) return 0;
  if (uint8_t c = ctrlletter(uint32_t(cp)); ctrl && !alt && c) return out[0] = c, 1;
  int c = cp437(uint32_t(cp));
  // Ctrl or Alt with a character not handled above gives nothing, rather than the plain character.
  if (c < 0 || ctrl || alt) return 0;
  out[0] = uint8_t(c);
  return 1;
}

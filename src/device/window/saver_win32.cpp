// saver_win32.cpp - the screen saver's arguments on this process's command line.
#include <windows.h>

#include "saver.h"

static bool blank(wchar_t c) { return c == L' ' || c == L'\t'; }

saverargs saverarguments(const wchar_t *p) {
  saverargs a;
  if (!p) return a;
  if (*p == L'"') {  // the program's name, quoted as the system quotes it, or up to a blank
    for (p++; *p && *p != L'"'; p++) {}
    if (*p) p++;
  } else {
    while (*p && !blank(*p)) p++;
  }
  while (blank(*p)) p++;
  if ((*p != L'/' && *p != L'-') || !p[1]) return a;
  wchar_t letter = p[1] | 0x20;  // either case
  p += 2;
  if (*p && !blank(*p) && *p != L':') return a;  // a word, no screen saver's letter
  if (letter == L's') {
    a.how = saverargs::full;
    return a;
  }
  if (letter != L'p' && letter != L'c') return a;
  a.how = letter == L'p' ? saverargs::preview : saverargs::settings;
  while (blank(*p) || *p == L':') p++;
  uint64_t n = 0;
  const wchar_t *digits = p;
  for (; *p >= L'0' && *p <= L'9' && n < (uint64_t(1) << 48); p++) n = n * 10 + uint64_t(*p - L'0');
  if (p > digits && (!*p || blank(*p))) a.window = n;
  return a;
}

const saverargs &saverasked() {
  static const saverargs a = saverarguments(GetCommandLineW());
  return a;
}

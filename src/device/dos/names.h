// names.h - DOS file names as DOS reads them: the device a name reaches, and a file's full
// name ("C:\GAMES\SHOT.BMP") from the current drive and folder, for where DOS cannot give its
// own. Plain functions of the text, which the tests run on the host too.
#pragma once
#include <stddef.h>

inline char dosupper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
inline bool dosslash(char c) { return c == '\\' || c == '/'; }

// The drive a path is on, as a capital: its own "X:", else current; 0 for a "X:" that is no
// drive letter.
inline char dosdrive(const char *path, char current) {
  if (!path[0] || path[1] != ':') return current;
  char d = dosupper(path[0]);
  return d >= 'A' && d <= 'Z' ? d : 0;
}

// The device a path reaches, by its name in capitals, or null for a file. DOS takes a device's
// name in any folder, in any case, with any extension (and trailing spaces or a colon) as the
// device itself.
inline const char *dosdevice(const char *path) {
  static const char *const devices[] = {
      "CON", "NUL", "AUX", "PRN", "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3"};
  if (path[0] && path[1] == ':') path += 2;
  const char *name = path;
  for (const char *p = path; *p; p++)
    if (dosslash(*p)) name = p + 1;
  size_t n = 0;
  while (name[n] && name[n] != '.' && name[n] != ':') n++;
  while (n && name[n - 1] == ' ') n--;
  for (const char *d : devices) {
    size_t k = 0;
    while (k < n && d[k] && dosupper(name[k]) == d[k]) k++;
    if (k == n && !d[k]) return d;
  }
  return nullptr;
}

// The full name of path on drive (dosdrive's), whose current folder is cwd as DOS gives it
// (no drive, no leading backslash), into out of size bytes: "." is no folder, ".." the one
// above, and each name is in capitals as DOS keeps it, cut to 8 characters and its extension
// to 3, without trailing spaces. False when it does not fit or climbs above the root.
inline bool dosfullname(char *out, size_t size, const char *path, char drive, const char *cwd) {
  if (!drive || size < 4) return false;
  if (path[0] && path[1] == ':') path += 2;
  out[0] = drive, out[1] = ':';
  size_t len = 2;  // then a backslash and a name for each folder, and for the file
  for (int part = dosslash(path[0]); part < 2; part++) {
    for (const char *s = part ? path : cwd; *s;) {
      const char *p = s;
      while (*s && !dosslash(*s)) s++;
      size_t n = size_t(s - p), k = 0;
      if (*s) s++;
      if (n == 2 && p[0] == '.' && p[1] == '.') {
        if (len == 2) return false;
        while (out[--len] != '\\') {}
        continue;
      }
      if (!n || (n == 1 && p[0] == '.')) continue;
      if (len + 14 > size) return false;  // a backslash, 8 + 1 + 3 characters and the 0
      out[len++] = '\\';
      for (; k < n && p[k] != '.'; k++)
        if (k < 8) out[len++] = dosupper(p[k]);
      while (out[len - 1] == ' ') len--;
      if (k++ == n) continue;
      out[len++] = '.';
      for (size_t e = 0; k < n && p[k] != '.' && e < 3; k++, e++) out[len++] = dosupper(p[k]);
      while (out[len - 1] == ' ') len--;
      if (out[len - 1] == '.') len--;
    }
  }
  if (len == 2) out[len++] = '\\';  // the root
  out[len] = 0;
  return true;
}

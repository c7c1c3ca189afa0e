// query.cpp - what the terminal display asks its terminal at start, and reading the answers:
// the kitty graphics protocol, sixel, and the size of a cell in pixels.
#include <cstring>

#include "encode.h"

const char askkitty[] = "\033_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\033\\";
const char askversion[] = "\033[>q";
const char asktextarea[] = "\033[14t";
const char askcell[] = "\033[16t";
const char askregisters[] = "\033[?1;1S";
const char askgeometry[] = "\033[?2;1S";
const char askshared[] = "\033[?1070$p";
const char askattributes[] = "\033[c";
const char *const termquestions[] = {askkitty, askversion, asktextarea, askcell, askattributes, nullptr};
const char *const sixelquestions[] = {askregisters, askgeometry, askshared, askattributes, nullptr};
const char *const resizequestions[] = {asktextarea, askcell, nullptr};
const char *const sixelresizequestions[] = {asktextarea, askcell, askgeometry, nullptr};

// A size said in an answer, when a screen can have it (0: none said).
static int bounded(unsigned v, int most) { return v > 0 && v <= unsigned(most) ? int(v) : 0; }

size_t termreplies(const uint8_t *s, size_t n, termanswers &a, std::string &other) {
  size_t k = 0;
  while (k < n) {
    if (s[k] != 27) {
      other += char(s[k++]);
      continue;
    }
    if (k + 1 >= n) break;                     // an escape with nothing after it yet
    if (s[k + 1] == '_' || s[k + 1] == 'P') {  // an application command or a device control
      size_t e = k + 2;                        // string, to the string terminator
      while (e + 1 < n && !(s[e] == 27 && s[e + 1] == '\\')) e++;
      if (e + 1 >= n) break;
      std::string body(reinterpret_cast<const char *>(s) + k + 2, e - k - 2);
      if (s[k + 1] == '_' && body.rfind("Gi=31;", 0) == 0) a.kitty = body.substr(6, 2) == "OK";
      if (s[k + 1] == 'P' && body.rfind(">|XTerm(", 0) == 0) a.xterm = true;
      k = e + 2;
      continue;
    }
    if (s[k + 1] != '[') {  // not an answer: a key such as Esc, or Alt with one
      other += char(s[k++]);
      continue;
    }
    size_t e = k + 2;  // a control sequence: parameters, then a final byte
    while (e < n && !(s[e] >= 0x40 && s[e] <= 0x7E)) e++;
    if (e >= n) break;
    bool question = s[k + 2] == '?';
    unsigned v[16] = {}, nv = 0, num = 0;
    for (size_t i = k + 2 + question; i < e; i++) {
      if (s[i] == ';') {
        if (nv < 16) v[nv++] = num;
        num = 0;
      } else if (s[i] >= '0' && s[i] <= '9') {
        num = num < 100000000 ? num * 10 + unsigned(s[i] - '0') : num;  // no size is that large
      }
    }
    if (nv < 16) v[nv++] = num;
    if (question && s[e] == 'c') {
      a.done = true, a.attributes++;
      for (unsigned i = 1; i < nv; i++) a.sixel |= v[i] == 4;
    } else if (question && s[e] == 'y' && nv >= 2 && v[0] == 1070) {
      a.shared = v[1] == 1 || v[1] == 2 || v[1] == 4;
    } else if (question && s[e] == 'S' && nv >= 3 && v[1] == 0) {
      if (v[0] == 1) a.registers = int(v[2]);
      if (v[0] == 2 && nv >= 4)
        a.maxw = bounded(v[2], termmaxside), a.maxh = bounded(v[3], termmaxside), a.largest = true;
      if (!a.maxw || !a.maxh) a.maxw = a.maxh = 0;
    } else if (!question && s[e] == 't' && nv == 3 && (v[0] == 4 || v[0] == 6)) {
      int most = v[0] == 4 ? termmaxside : termmaxcell;
      int w = bounded(v[2], most), h = bounded(v[1], most);
      (v[0] == 4 ? a.textw : a.cellw) = w && h ? w : 0, (v[0] == 4 ? a.texth : a.cellh) = w && h ? h : 0;
    } else {  // a key's sequence typed meanwhile: left for the keys
      other.append(reinterpret_cast<const char *>(s) + k, e + 1 - k);
    }
    k = e + 1;
  }
  return k;
}

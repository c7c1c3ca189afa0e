// record.cpp - QUELT_RECORD: every frame drawn, to an animated GIF, PNG files or a video by
// ffmpeg, by the kinds' table. Each file is written under a unique ".part" name beside it,
// created afresh, and renamed over it when complete.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "../scale/scale.h"
#include "kinds.h"

recording rec;

// In the order their names are listed.
static const recordkind *const kinds[] = {&gifkind, &pngkind, &pngserieskind, &videokind};
static const recordkind *kind;  // the recording's

static std::string fmt;         // numbered names: the name before and after the number
static std::string fmtafter;
static int fmtwidth;            // digits of the number, zero-padded when fmtzero
static bool fmtzero;

void writefail(const std::string &name, const char *why) {
  devfail("cannot write %s: %s; nothing was recorded", name.c_str(), why);
}

// The name of numbered frame n.
std::string framename(uint64_t n) {
  char num[32];
  snprintf(num, sizeof num, fmtzero ? "%0*llu" : "%*llu", fmtwidth, (unsigned long long)n);
  return fmt + num + fmtafter;
}

// A printf-style number in a PNG name: exactly one %d, %Nd or %0Nd; %% stands for % in any name.
static int numbered(const std::string &s) {
  int count = 0;
  std::string before, after;
  for (size_t k = 0; k < s.size(); k++) {
    std::string &out = count ? after : before;
    if (s[k] != '%') { out += s[k]; continue; }
    if (k + 1 < s.size() && s[k + 1] == '%') { out += '%'; k++; continue; }
    size_t j = k + 1;
    bool zero = j < s.size() && s[j] == '0';
    if (zero) j++;
    int width = 0;
    while (j < s.size() && isdigit((unsigned char)s[j]) && width < 100) width = width * 10 + (s[j++] - '0');
    if (j >= s.size() || s[j] != 'd' || width > 20) return -1;
    count++;
    fmtzero = zero;
    fmtwidth = width;
    k = j;
  }
  if (count > 1) return -1;
  fmt = before;
  fmtafter = after;
  return count;
}

// s ends as tail (lower case) does, in any case.
static bool endsas(const std::string &s, const char *tail) {
  size_t n = strlen(tail);
  if (s.size() < n) return false;
  for (size_t k = 0; k < n; k++)
    if (tolower((unsigned char)s[s.size() - n + k]) != tail[k]) return false;
  return true;
}

// The names QUELT_RECORD takes, from the table: "*.gif, *.png, shot%04d.png, ... or *.webm".
static std::string recordnames() {
  std::string all, last;
  for (const recordkind *k : kinds)
    for (const char *const *e = k->endings; *e; e++) {
      if (!last.empty()) all += all.empty() ? last : ", " + last;
      last = std::string(k->numbered ? "shot%04d" : "*") + *e;
    }
  return all + " or " + last;
}

void recopen(const std::string &path) {
  const char *p = path.c_str();
  int n = numbered(path);
  rec.target = n > 0 ? path : fmt;  // %% is a % in every name
  if (n < 0) devfail("QUELT_RECORD=%s: a numbered name takes one number, like shot%%04d.png", p);
  kind = nullptr;
  bool numberable = false;  // a kind of that ending takes numbered names
  for (const recordkind *k : kinds)
    for (const char *const *e = k->endings; *e; e++)
      if (endsas(path, *e)) {
        numberable |= k->numbered;
        if (k->numbered == (n > 0) && !kind) kind = k;
      }
  if (!kind && n && !numberable) devfail("QUELT_RECORD=%s: only PNG frames are numbered (shot%%04d.png)", p);
  if (!kind) devfail("QUELT_RECORD=%s: unknown kind of recording; name it %s", p, recordnames().c_str());
  std::string first = kind->numbered ? framename(1) : rec.target;  // the first file written
  size_t slash = first.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : first.substr(0, slash);
  if (std::string trouble = foldertrouble(dir); !trouble.empty()) devfail("QUELT_RECORD=%s: %s", p, trouble.c_str());
  if (!namefits(dir, first.size() - (first.rfind('/') + 1))) devfail("QUELT_RECORD=%s: %s", p, strerror(ENAMETOOLONG));
  if (isfolder(first)) devfail("QUELT_RECORD=%s: %s is a folder; name a file to record to", p, first.c_str());
  if (samefile(first, "quelt.bmp"))
    devfail("QUELT_RECORD=%s: %s is the picture being shown, quelt.bmp; name another file", p, first.c_str());
  if (kind->check) kind->check(p);
  int fd = -1;
  if (!kind->numbered && (fd = beside(rec.target, rec.part)) < 0)
    devfail("QUELT_RECORD=%s: cannot create a file in %s: %s", p, dir.c_str(), strerror(errno));
  if (kind->begin) kind->begin(fd);
  rec.frames = 0;
}

void recframe(const frameview &f) {
  rec.frames++;
  palette24(f, rec.rgb);
  for (int y = 0; y < 200; y++) memcpy(rec.last + y * 320, f.pixels + y * f.pitch, 320);
  kind->frame();
}

void recend(bool keep) {
  std::string why;
  bool ok = !kind->end || kind->end(keep, why);
  bool made = !kind->numbered && rec.frames;
  if (keep && ok && made && rename(rec.part.c_str(), rec.target.c_str()) != 0) {
    why = strerror(errno);
    ok = false;
  }
  if (!rec.part.empty() && !(keep && ok && made)) std::remove(rec.part.c_str());
  rec.part.clear();
  if (keep && !ok) writefail(rec.target, why.c_str());
  if (keep && !rec.frames) fprintf(stderr, "quelt: no frame was drawn, so nothing was recorded to %s\n", rec.target.c_str());
}

// What a recording that ends now keeps, said after it has been finished.
std::string reckept() {
  if (!rec.frames) return "";
  if (kind->kept) return kind->kept();
  return "kept the " + std::to_string(rec.frames) + " frames recorded so far in " + rec.target;
}

// Where a recording stopped before it was finished leaves what it wrote.
std::string recleft() {
  if (kind->numbered) return "the frames written so far are kept as they are";
  return "what was written of " + rec.target + " is left in " + rec.part;
}

int64_t recsize() {
  if (kind->size) return kind->size();
  int64_t n = filesize(rec.part);
  return n < 0 ? 0 : n;
}

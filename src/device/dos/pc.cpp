// pc.cpp - the device layer on a real PC under DOS: int86 as a real software interrupt, real
// port I/O, and the settings QUELT_FRAMES and QUELT_RECORD (the last frame as a BMP).
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../device.h"
#include "dos.h"
#include "names.h"

static bool started;            // the settings have been read
static long framesleft = -1;    // QUELT_FRAMES: frames until a space is typed (-1: never)
static bool typed;              // that space is in the BIOS keyboard buffer
static bool bit;                // the retrace bit as the program last read it
static unsigned long edges;     // retraces the program has seen begin: frames drawn so far
static unsigned long keysread;  // characters taken by getch
static uint8_t mode = 3;        // the video mode we set last (3 before the first)
static const char *target;      // QUELT_RECORD: the BMP to write (null: no recording)
static char part[128];          // where it is written until it is whole: NAME.$$$
static int partfd = -1;         // that file, open from start-up to the end of the graphics

static void portout(uint16_t port, uint8_t value) { asm volatile("outb %0, %1" : : "a"(value), "Nd"(port)); }
static uint8_t portin(uint16_t port) {
  uint8_t v;
  asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
  return v;
}

// DOS's full name of a file (int 21h 60h, DOS 3 and later), into out: false where this DOS
// gives none. DOS reads and writes the names below 64 KB of our segment, where our bss is.
static bool truename(const char *name, char (&out)[128]) {
  static char in[128];
  size_t n = strlen(name);
  if (n >= sizeof in) return false;
  memcpy(in, name, n + 1);
  out[0] = 0;  // DOS 2 answers an unknown call with no error and nothing written
  intregs r{};
  r.eax = 0x6000;
  r.esi = uint16_t(uintptr_t(in));
  r.edi = uint16_t(uintptr_t(out));
  return !intcall(0x21, &r) && out[0];
}

// Our full name of a file, from DOS's current drive and its folder there.
static bool ourname(const char *name, char (&out)[128]) {
  static char cwd[64];
  intregs r{};
  r.eax = 0x1900;
  intcall(0x21, &r);
  char drive = dosdrive(name, char('A' + (r.eax & 0xFF)));
  if (!drive) return false;
  r = intregs{};
  r.eax = 0x4700;
  r.edx = uint32_t(drive - 'A' + 1);
  r.esi = uint16_t(uintptr_t(cwd));
  return !intcall(0x21, &r) && dosfullname(out, sizeof out, name, drive, cwd);
}

// Whether names a and b reach one file: their full names compared, DOS's where it gives both
// (it knows SUBST and JOIN), else ours. The full name of a is left in `full`.
static char full[128];
static bool samefile(const char *a, const char *b) {
  static char other[128];
  if (truename(b, other) && truename(a, full)) return !strcasecmp(full, other);
  return ourname(b, other) && ourname(a, full) && !strcasecmp(full, other);
}

static void devstart() {
  if (started) return;
  started = true;
  // A QUELT_ name that is not a setting is a misspelt one (DOS's SET writes names in capitals);
  // QUELT_DISPLAY means nothing here, where the VGA is the only display, but is no mistake.
  for (const char *s = envblock(); *s; s += strlen(s) + 1) {
    const char *eq = strchr(s, '=');
    size_t n = eq ? size_t(eq - s) : strlen(s);
    if (strncmp(s, "QUELT_", 6) != 0) continue;
    if ((n == 12 && !strncmp(s, "QUELT_FRAMES", 12)) || (n == 12 && !strncmp(s, "QUELT_RECORD", 12)) ||
        (n == 13 && !strncmp(s, "QUELT_DISPLAY", 13)))
      continue;
    devfail("%.*s is not a setting of quelt; the settings on DOS are QUELT_FRAMES and QUELT_RECORD", int(n), s);
  }
  const char *f = getenv("QUELT_FRAMES");
  const char *rec = getenv("QUELT_RECORD");
  if (f && *f) {
    char *end;
    errno = 0;
    framesleft = strtol(f, &end, 10);
    if (*end || framesleft < 0 || errno || f[0] == '-' || f[0] == '+' || f[0] == ' ')
      devfail("QUELT_FRAMES=%s is not a number of frames; give a whole number such as 700", f);
  }
  if (rec && *rec) {
    if (const char *dev = dosdevice(rec))
      devfail("QUELT_RECORD=%s names the device %s, not a file; name a file such as SHOT.BMP", rec, dev);
    size_t n = strlen(rec);
    if (n < 5 || strcasecmp(rec + n - 4, ".bmp") != 0 || n + 1 > sizeof part)
      devfail("QUELT_RECORD=%s: unknown kind of recording; on DOS name it NAME.BMP, for the "
              "last frame drawn",
              rec);
    struct stat st;
    if (stat("quelt.bmp", &st) == 0 && !S_ISDIR(st.st_mode) && samefile(rec, "quelt.bmp"))
      devfail("QUELT_RECORD=%s is %s, the picture being shown; name another file", rec, full);
    memcpy(part, rec, n - 4);
    strcpy(part + n - 4, ".$$$");  // DOS names have one extension: this one for the unfinished
    partfd = open(part, O_WRONLY | O_CREAT | O_TRUNC);
    if (partfd < 0) devfail("QUELT_RECORD=%s: cannot write %s: %s", rec, part, strerror(errno));
    target = rec;
  }
}

static void put16(uint8_t *p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
static void put32(uint8_t *p, uint32_t v) { put16(p, v & 0xFFFF), put16(p + 2, v >> 16); }

// The frame on the VGA, with the DAC's colours widened to eight bits, as an 8-bit BMP of
// 320 x 200; false with errno set when it cannot be written.
static bool savebmp(int fd) {
  uint8_t h[14 + 40 + 1024] = {'B', 'M'};
  put32(h + 2, sizeof h + 64000);
  put32(h + 10, sizeof h);
  put32(h + 14, 40);
  put32(h + 18, 320);
  put32(h + 22, 200);
  put16(h + 26, 1);
  put16(h + 28, 8);
  put32(h + 34, 64000);
  put32(h + 46, 256);
  portout(0x3C7, 0);  // DAC read index: then red, green, blue of each entry in turn
  for (int n = 0; n < 256; n++) {
    uint8_t *e = h + 54 + 4 * n;
    for (int k = 2; k >= 0; k--) e[k] = uint8_t(((portin(0x3C9) & 63) * 255 + 31) / 63);
  }
  if (write(fd, h, sizeof h) < 0) return false;
  for (int row = 199; row >= 0; row--)  // bottom row first
    if (write(fd, screen + row * 320, 320) < 0) return false;
  return true;
}

// The recording ends with the graphics mode: the frame on the screen is the last one drawn.
// A run that ended by a key keeps it; an error does not. The reason it failed, or null.
static const char *recend(bool keep) {
  const char *why = nullptr;
  bool made = keep && edges > 0;
  if (made && !savebmp(partfd)) why = strerror(errno);
  if (close(partfd) != 0 && made && !why) why = strerror(errno);
  partfd = -1;
  if (made && !why) {
    unlink(target);  // DOS renames only to a name that is free
    if (rename(part, target) != 0) why = strerror(errno);
  }
  if (!made || why) unlink(part);
  if (keep && !edges) fprintf(stderr, "quelt: no frame was drawn, so nothing was recorded to %s\n", target);
  return why;
}

// The PIT's channel 0 as a clock of 1,193,182 ticks a second: put in mode 2 with the count of
// 65536 that the BIOS gives it (its 18.2 interrupts a second stay as they are; some BIOSes
// run it in mode 3, whose count falls by 2 a tick), and read latched, with interrupts held
// off between the latch and its two bytes. A read at least every 55 ms keeps it whole.
constexpr uint32_t pithz = 1193182;
static uint32_t pitticks;  // ticks counted so far
static uint16_t pitlast;   // the count as last read

static void pitstart() {
  portout(0x43, 0x34);  // channel 0, low byte then high byte, mode 2, binary
  portout(0x40, 0);
  portout(0x40, 0);
  pitlast = 0;
}

static uint32_t pitnow() {
  uint16_t flags;
  asm volatile("pushfw\n\tpopw %0\n\tcli" : "=r"(flags));
  portout(0x43, 0x00);  // latch channel 0
  uint16_t count = portin(0x40);
  count = uint16_t(count | portin(0x40) << 8);
  if (flags & 0x200) asm volatile("sti");
  pitticks += uint16_t(pitlast - count);
  pitlast = count;
  return pitticks;
}

// One refresh of the VGA's 70.086 Hz in PIT ticks, 17024 + 34964 / 75525 (1796 / 125875 s of
// ticks at 14.31818 MHz / 12), and its first two lines, while the retrace bit is up.
constexpr uint32_t refreshticks = 17024, refreshpart = 34964, refreshparts = 75525, retraceticks = 76;

// The retrace bit is measured once against the PIT, over four refreshes: it is the VGA's when
// it rose at least twice, a 1/120 to 1/40 s apart on average. Where it is not (an emulator's
// that flips at every read, one that never changes), the PIT stands in for it: a retrace begins
// on a grid of refreshes, and the bit is up for two lines from the first read after that, so
// that a late read loses no frame and retraces that passed unread are one.
static int8_t vgaretrace = -1;  // the bit is the VGA's (1), the PIT's (0), not measured yet (-1)
static uint32_t nextretrace;    // the PIT's: when the next retrace begins,
static uint32_t nextpart;       // and its fraction of a tick in refreshparts
static uint32_t retraceend;     // when the one being shown ends

static void measureretrace() {
  pitstart();
  pitnow();  // may still see the count from before it was set
  uint32_t t0 = pitnow(), now = t0, first = 0, last = 0, rises = 0;
  bool was = portin(0x3DA) & 8;
  for (uint32_t reads = 0; now - t0 < 4 * refreshticks && rises <= 8 && reads < 1000000; reads++) {
    bool up = portin(0x3DA) & 8;
    now = pitnow();
    if (up && !was) {
      if (!rises++) first = now;
      last = now;
    }
    was = up;
  }
  uint32_t gaps = rises - 1, span = last - first;
  vgaretrace = now == t0 || (rises >= 2 && rises <= 8 && span >= gaps * (pithz / 120) && span <= gaps * (pithz / 40));
  nextretrace = retraceend = now;  // a PIT that does not count leaves the bit as the VGA has it
  nextpart = 0;
}

static bool pitretrace() {
  uint32_t now = pitnow();
  if (int32_t(now - retraceend) < 0) return true;
  if (int32_t(now - nextretrace) < 0) return false;
  retraceend = now + retraceticks;
  while (int32_t(now - nextretrace) >= 0) {
    nextretrace += refreshticks;
    if ((nextpart += refreshpart) >= refreshparts) nextpart -= refreshparts, nextretrace++;
  }
  return true;
}

static void realint(int16_t intno, REGS &regs) {
  intregs in{};
  in.eax = regs.x.ax, in.ebx = regs.x.bx, in.ecx = regs.x.cx, in.edx = regs.x.dx;
  in.esi = regs.x.si, in.edi = regs.x.di;
  regs.x.cflag = uint16_t(intcall(intno, &in));
  regs.x.ax = uint16_t(in.eax), regs.x.bx = uint16_t(in.ebx), regs.x.cx = uint16_t(in.ecx);
  regs.x.dx = uint16_t(in.edx), regs.x.si = uint16_t(in.esi), regs.x.di = uint16_t(in.edi);
  regs.x.flags = uint16_t(in.flags);
}

int16_t int86(int16_t intno, REGS *in, REGS *out) {
  devstart();
  REGS regs = *in;
  const char *why = nullptr;
  if (intno == 0x10 && regs.h.ah == 0x00) {
    if (mode == 0x13 && regs.h.al != 0x13 && partfd >= 0) why = recend(keysread > 0);
    mode = regs.h.al;
  }
  realint(intno, regs);
  if (intno == 0x10 && in->h.ah == 0x00) dosholderr(mode == 0x13);
  if (why) devfail("%s: %s; nothing was recorded", target, why);
  if (intno == 0x21 && in->h.ah == 0x0B && regs.h.al == 0 && framesleft >= 0 && !typed &&
      edges >= static_cast<unsigned long>(framesleft)) {
    typed = true;  // a space into the BIOS keyboard buffer, for DOS to read as typed
    REGS key{};
    key.h.ah = 0x05;
    key.x.cx = 0x3920;
    realint(0x16, key);
    regs = *in;
    realint(0x21, regs);
  }
  if (intno == 0x21 && in->h.ah == 0x07) keysread++;
  *out = regs;
  return int16_t(regs.x.ax);
}

void outp(uint16_t port, uint8_t value) {
  devstart();
  portout(port, value);
}

uint8_t inp(uint16_t port) {
  devstart();
  if (port == 0x3DA && vgaretrace < 0) measureretrace();
  uint8_t v = portin(port);  // read whatever stands in for its bit: it resets the attribute flip-flop
  if (port == 0x3DA) {
    if (!vgaretrace) v = uint8_t((v & ~8) | (pitretrace() ? 8 : 0));
    bool up = v & 8;
    if (up && !bit) edges++;
    bit = up;
  }
  return v;
}

// One line "quelt: ..." on standard error once text mode is back, exit status 2.
void devfail(const char *fmt, ...) {
  if (mode == 0x13) setmode(3);
  if (partfd >= 0) {
    close(partfd);
    partfd = -1;
    unlink(part);
  }
  va_list ap;
  va_start(ap, fmt);
  fputs("quelt: ", stderr);
  vfprintf(stderr, fmt, ap);
  fputc('\n', stderr);
  va_end(ap);
  exit(2);
}

// libc.cpp - the small C library of the DOS build: files, console, heap, environment, x87 maths.
// Everything goes through DOS (int 21h) with unbuffered handles. DOS reads and writes only
// below 64 KB of our segment, so blocks elsewhere (the heap, the VGA) pass through `bounce`.
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ascii.h"
#include "dos.h"

int errno;  // the last error, as a Linux error number

struct dosfile {
  bool used;           // the slot holds an open stream
  bool text;           // the console's streams: "\n" goes out as CR LF, text in plain ASCII
  bool err, eof;       // its error and end-of-file indicators
  int fd;              // its DOS handle (-1: a block of memory)
  const uint8_t *mem;  // a memory stream's bytes, its size and position
  long size, pos;
  asciistate utf;  // a text stream's half-written UTF-8 sequence
};

// The streams: standard input, output and error, then those opened.
static dosfile files[10] = {
    {true, false, false, false, 0, nullptr, 0, 0, {}},
    {true, true, false, false, 1, nullptr, 0, 0, {}},
    {true, true, false, false, 2, nullptr, 0, 0, {}}};
FILE *stdin = &files[0], *stdout = &files[1], *stderr = &files[2];  // the standard streams

static uint8_t bounce[1024];  // where DOS reads and writes: below 64 KB of our segment

// ---- DOS calls

// A DOS error code as errno; -1 for the caller to return.
static int fail(uint16_t code) {
  switch (code) {
    case 2:
    case 3:
    case 15:
    case 18: errno = ENOENT; break;
    case 4: errno = EMFILE; break;
    case 5:
    case 32:
    case 33: errno = EACCES; break;
    case 6: errno = EBADF; break;
    case 8: errno = ENOMEM; break;
    case 1:
    case 12:
    case 13: errno = EINVAL; break;
    case 17: errno = EXDEV; break;
    case 19: errno = EROFS; break;
    case 80: errno = EEXIST; break;
    default: errno = EIO; break;
  }
  return -1;
}

static uint16_t near(const void *p) { return uint16_t(uintptr_t(p)); }

// A name for DOS: it must lie below 64 KB of our segment, so it is copied into bounce.
static uint16_t dosname(const char *name, size_t at = 0) {
  size_t n = strlen(name);
  if (n > 255) n = 255;
  memcpy(bounce + at, name, n);
  bounce[at + n] = 0;
  return near(bounce + at);
}

int open(const char *name, int flags, ...) {
  intregs r{};
  r.edx = dosname(name);
  if (flags & (O_CREAT | O_TRUNC)) {
    r.eax = 0x3C00;  // create or truncate, normal attributes
  } else {
    r.eax = 0x3D00 | (flags & O_ACCMODE);
  }
  if (intcall(0x21, &r)) {
    uint16_t code = uint16_t(r.eax);
    if (code == 5) {  // access denied: a folder cannot be opened as a file
      intregs a{};
      a.eax = 0x4300;
      a.edx = dosname(name);
      if (!intcall(0x21, &a) && (a.ecx & 0x10)) {
        errno = EISDIR;
        return -1;
      }
    }
    return fail(code);
  }
  return int(r.eax & 0xFFFF);
}

int close(int fd) {
  intregs r{};
  r.eax = 0x3E00;
  r.ebx = uint32_t(fd);
  return intcall(0x21, &r) ? fail(uint16_t(r.eax)) : 0;
}

ssize_t read(int fd, void *p, size_t n) {
  size_t done = 0;
  while (done < n) {
    size_t part = n - done < sizeof bounce ? n - done : sizeof bounce;
    intregs r{};
    r.eax = 0x3F00;
    r.ebx = uint32_t(fd);
    r.ecx = part;
    r.edx = near(bounce);
    if (intcall(0x21, &r)) return done ? ssize_t(done) : fail(uint16_t(r.eax));
    size_t got = r.eax & 0xFFFF;
    memcpy(static_cast<uint8_t *>(p) + done, bounce, got);
    done += got;
    if (got < part) break;
  }
  return ssize_t(done);
}

ssize_t write(int fd, const void *p, size_t n) {
  size_t done = 0;
  while (done < n) {
    size_t part = n - done < sizeof bounce ? n - done : sizeof bounce;
    memcpy(bounce, static_cast<const uint8_t *>(p) + done, part);
    intregs r{};
    r.eax = 0x4000;
    r.ebx = uint32_t(fd);
    r.ecx = part;
    r.edx = near(bounce);
    if (intcall(0x21, &r)) return fail(uint16_t(r.eax));
    size_t put = r.eax & 0xFFFF;
    done += put;
    if (put < part) {  // DOS writes short when the disk is full
      errno = ENOSPC;
      return -1;
    }
  }
  return ssize_t(done);
}

off_t lseek(int fd, off_t offset, int whence) {
  intregs r{};
  r.eax = 0x4200 | uint32_t(whence & 3);
  r.ebx = uint32_t(fd);
  r.ecx = uint32_t(offset) >> 16;
  r.edx = uint32_t(offset) & 0xFFFF;
  if (intcall(0x21, &r)) return fail(uint16_t(r.eax));
  return off_t((r.edx & 0xFFFF) << 16 | (r.eax & 0xFFFF));
}

// The handle's device information word (IOCTL 0): bit 7 set for a character device.
static int devinfo(int fd) {
  intregs r{};
  r.eax = 0x4400;
  r.ebx = uint32_t(fd);
  if (intcall(0x21, &r)) return fail(uint16_t(r.eax));
  return int(r.edx & 0xFFFF);
}

int isatty(int fd) {
  int info = devinfo(fd);
  return info >= 0 && (info & 0x80);
}

int fstat(int fd, struct stat *st) {
  int info = devinfo(fd);
  if (info < 0) return -1;
  st->st_size = 0;
  if (info & 0x80) {
    st->st_mode = S_IFCHR;
    return 0;
  }
  st->st_mode = S_IFREG;
  off_t at = lseek(fd, 0, SEEK_CUR);
  if (at < 0) return -1;
  st->st_size = lseek(fd, 0, SEEK_END);
  lseek(fd, at, SEEK_SET);
  return 0;
}

int stat(const char *name, struct stat *st) {
  intregs r{};
  r.eax = 0x4300;
  r.edx = dosname(name);
  if (intcall(0x21, &r)) return fail(uint16_t(r.eax));
  st->st_mode = (r.ecx & 0x10) ? S_IFDIR : S_IFREG;
  st->st_size = 0;
  return 0;
}

int lstat(const char *name, struct stat *st) { return stat(name, st); }

int unlink(const char *name) {
  intregs r{};
  r.eax = 0x4100;
  r.edx = dosname(name);
  return intcall(0x21, &r) ? fail(uint16_t(r.eax)) : 0;
}

int remove(const char *name) { return unlink(name); }

int rename(const char *from, const char *to) {
  intregs r{};
  r.eax = 0x5600;
  r.edx = dosname(from);
  r.edi = dosname(to, 512);
  return intcall(0x21, &r) ? fail(uint16_t(r.eax)) : 0;
}

void _exit(int status) {
  intregs r{};
  r.eax = 0x4C00 | (uint32_t(status) & 0xFF);
  intcall(0x21, &r);
  for (;;) {}
}

static void (*atexits[8])();  // what exit calls, last registered first
static int natexits;          // how many there are

int atexit(void (*fn)()) {
  if (natexits == 8) return -1;
  atexits[natexits++] = fn;
  return 0;
}

// Open files are closed by DOS when the program ends.
void exit(int status) {
  while (natexits > 0) atexits[--natexits]();
  _exit(status);
}

void abort() { _exit(3); }

// ---- streams

static FILE *slot() {
  for (dosfile &f : files)
    if (!f.used) {
      f = dosfile{};
      f.used = true;
      return &f;
    }
  errno = EMFILE;
  return nullptr;
}

FILE *fdopen(int fd, const char *) {
  FILE *f = slot();
  if (f) f->fd = fd;
  return f;
}

FILE *fopen(const char *name, const char *mode) {
  int flags = mode[0] == 'r' ? (strchr(mode, '+') ? O_RDWR : O_RDONLY) : (O_WRONLY | O_CREAT | O_TRUNC);
  if (mode[0] == 'a') {
    errno = EINVAL;
    return nullptr;
  }
  FILE *f = slot();
  if (!f) return nullptr;
  f->fd = open(name, flags);
  if (f->fd < 0) {
    f->used = false;
    return nullptr;
  }
  return f;
}

FILE *fmemopen(void *buf, size_t size, const char *) {
  FILE *f = slot();
  if (!f) return nullptr;
  f->fd = -1;
  f->mem = static_cast<const uint8_t *>(buf);
  f->size = long(size);
  return f;
}

int fclose(FILE *f) {
  int rc = f->fd >= 3 ? close(f->fd) : 0;
  f->used = false;
  return rc;
}

size_t fread(void *p, size_t size, size_t n, FILE *f) {
  size_t want = size * n, got;
  if (!want) return 0;
  if (f->fd < 0) {
    long left = f->pos < f->size ? f->size - f->pos : 0;
    got = want < size_t(left) ? want : size_t(left);
    memcpy(p, f->mem + f->pos, got);
    f->pos += long(got);
  } else {
    ssize_t r = read(f->fd, p, want);
    if (r < 0) {
      f->err = true;
      return 0;
    }
    got = size_t(r);
  }
  if (got < want) f->eof = true;
  return got / size;
}

static char held[2048];  // standard error while the graphics mode has the console's screen
static size_t heldlen;   // bytes in held
static bool holding;     // standard error is the console and goes into held

void dosholderr(bool hold) {
  if (hold) {
    int info = devinfo(2);
    holding = info >= 0 && (info & 0x82) == 0x82;  // the console's output device
    return;
  }
  holding = false;
  if (heldlen) write(2, held, heldlen);
  heldlen = 0;
}

// Console text, or held while standard error is: what does not fit is lost.
static bool putout(int fd, const char *p, size_t n) {
  if (fd != 2 || !holding) return write(fd, p, n) >= 0;
  for (size_t k = 0; k < n && heldlen < sizeof held; k++) held[heldlen++] = p[k];
  return true;
}

// Text out to the console's streams: plain ASCII, each "\n" as CR LF.
static bool puttext(FILE *f, const uint8_t *p, size_t n) {
  char out[256];
  size_t k = 0;
  for (size_t j = 0; j < n; j++) {
    int ch = toascii(f->utf, p[j]);
    if (ch < 0) continue;
    if (ch == '\n') out[k++] = '\r';
    out[k++] = char(ch);
    if (k >= sizeof out - 2) {
      if (!putout(f->fd, out, k)) return false;
      k = 0;
    }
  }
  return !k || putout(f->fd, out, k);
}

size_t fwrite(const void *p, size_t size, size_t n, FILE *f) {
  size_t want = size * n;
  if (!want) return 0;
  bool ok = f->fd < 0 ? false
            : f->text ? puttext(f, static_cast<const uint8_t *>(p), want)
                      : write(f->fd, p, want) >= 0;
  if (!ok) {
    if (f->fd < 0) errno = EBADF;
    f->err = true;
    return 0;
  }
  return n;
}

int fseek(FILE *f, long offset, int whence) {
  if (f->fd < 0) {
    long at = whence == SEEK_SET ? offset : whence == SEEK_CUR ? f->pos + offset : f->size + offset;
    if (at < 0) {
      errno = EINVAL;
      return -1;
    }
    f->pos = at;
  } else if (lseek(f->fd, offset, whence) < 0) {
    return -1;
  }
  f->eof = false;
  return 0;
}

long ftell(FILE *f) { return f->fd < 0 ? f->pos : lseek(f->fd, 0, SEEK_CUR); }
void rewind(FILE *f) {
  fseek(f, 0, SEEK_SET);
  f->err = false;
}
int ferror(FILE *f) { return f->err; }
int feof(FILE *f) { return f->eof; }
void clearerr(FILE *f) { f->err = f->eof = false; }
int fileno(FILE *f) {
  if (f->fd < 0) errno = EBADF;
  return f->fd;
}
int fflush(FILE *) { return 0; }

int fgetc(FILE *f) {
  uint8_t ch;
  return fread(&ch, 1, 1, f) == 1 ? ch : EOF;
}
int getc(FILE *f) { return fgetc(f); }

int fputc(int ch, FILE *f) {
  uint8_t b = uint8_t(ch);
  return fwrite(&b, 1, 1, f) == 1 ? b : EOF;
}
int putc(int ch, FILE *f) { return fputc(ch, f); }
int putchar(int ch) { return fputc(ch, stdout); }

int fputs(const char *s, FILE *f) {
  size_t n = strlen(s);
  return n == 0 || fwrite(s, 1, n, f) == n ? 0 : EOF;
}

int puts(const char *s) { return fputs(s, stdout) == 0 && fputc('\n', stdout) != EOF ? 0 : EOF; }

// ---- formatted output: %d %i %u %x %X %c %s %p %%, with flags - 0 +, width, precision, h l ll z

// Where formatted text goes: a stream, or a string of a given size.
struct sink {
  FILE *f;
  char *s;
  size_t size, count;
  char buf[128];
  size_t held;
};

static void flush(sink &k) {
  if (k.f && k.held) fwrite(k.buf, 1, k.held, k.f);
  k.held = 0;
}

static void put(sink &k, char ch) {
  if (!k.f) {
    if (k.count + 1 < k.size) k.s[k.count] = ch;
  } else {
    if (k.held == sizeof k.buf) flush(k);
    k.buf[k.held++] = ch;
  }
  k.count++;
}

static void pad(sink &k, int n, char ch) {
  while (n-- > 0) put(k, ch);
}

// The digits of v in base 10 or 16, last digit first; their count.
static int digits(char *out, uint64_t v, int base, bool upper) {
  const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  int n = 0;
  do {
    uint32_t hi = uint32_t(v >> 32), lo = uint32_t(v), rem;
    uint32_t qhi = hi / uint32_t(base);
    hi %= uint32_t(base);
    uint32_t qlo;
    asm("divl %4" : "=a"(qlo), "=d"(rem) : "a"(lo), "d"(hi), "r"(uint32_t(base)));  // hi < base: no overflow
    out[n++] = set[rem];
    v = uint64_t(qhi) << 32 | qlo;
  } while (v);
  return n;
}

static void format(sink &k, const char *fmt, va_list ap) {
  for (const char *p = fmt; *p; p++) {
    if (*p != '%') {
      put(k, *p);
      continue;
    }
    bool left = false, zero = false, plus = false;
    for (;; p++) {
      if (p[1] == '-') left = true;
      else if (p[1] == '0') zero = true;
      else if (p[1] == '+') plus = true;
      else break;
    }
    int width = 0, prec = -1;
    if (p[1] == '*') {
      width = va_arg(ap, int);
      p++;
    } else {
      while (p[1] >= '0' && p[1] <= '9') width = width * 10 + (*++p - '0');
    }
    if (p[1] == '.') {
      p++;
      prec = 0;
      if (p[1] == '*') {
        prec = va_arg(ap, int);
        p++;
      } else {
        while (p[1] >= '0' && p[1] <= '9') prec = prec * 10 + (*++p - '0');
      }
    }
    int longs = 0;
    while (p[1] == 'l' || p[1] == 'h' || p[1] == 'z') longs += *++p == 'l' ? 1 : 0;
    char conv = *++p;
    if (!conv) break;
    char num[24];
    int n = 0;
    const char *str = nullptr;
    char sign = 0;
    switch (conv) {
      case 'd':
      case 'i': {
        int64_t v = longs >= 2 ? va_arg(ap, long long) : longs ? va_arg(ap, long) : va_arg(ap, int);
        uint64_t m = v < 0 ? 0 - uint64_t(v) : uint64_t(v);
        sign = v < 0 ? '-' : plus ? '+' : 0;
        n = digits(num, m, 10, false);
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'p': {
        uint64_t v = conv == 'p'  ? uintptr_t(va_arg(ap, void *))
                     : longs >= 2 ? va_arg(ap, unsigned long long)
                     : longs      ? va_arg(ap, unsigned long)
                                  : va_arg(ap, unsigned);
        n = digits(num, v, conv == 'u' ? 10 : 16, conv == 'X');
        break;
      }
      case 'c':
        num[0] = char(va_arg(ap, int));
        n = 1;
        break;
      case 's':
        str = va_arg(ap, const char *);
        if (!str) str = "(null)";
        break;
      default: put(k, conv); continue;  // %% and anything unknown
    }
    if (str) {
      int len = 0;
      while (str[len] && (prec < 0 || len < prec)) len++;
      if (!left) pad(k, width - len, ' ');
      for (int j = 0; j < len; j++) put(k, str[j]);
      if (left) pad(k, width - len, ' ');
      continue;
    }
    int body = n + (sign ? 1 : 0);
    if (!left && !zero) pad(k, width - body, ' ');
    if (sign) put(k, sign);
    if (!left && zero) pad(k, width - body, '0');
    for (int j = n - 1; j >= 0; j--) put(k, num[j]);
    if (left) pad(k, width - body, ' ');
  }
}

int vfprintf(FILE *f, const char *fmt, va_list ap) {
  sink k{};
  k.f = f;
  format(k, fmt, ap);
  flush(k);
  return f->err ? -1 : int(k.count);
}

int fprintf(FILE *f, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vfprintf(f, fmt, ap);
  va_end(ap);
  return n;
}

int printf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vfprintf(stdout, fmt, ap);
  va_end(ap);
  return n;
}

int vsnprintf(char *s, size_t size, const char *fmt, va_list ap) {
  sink k{};
  k.s = s;
  k.size = size;
  format(k, fmt, ap);
  if (size) s[k.count < size ? k.count : size - 1] = 0;
  return int(k.count);
}

int snprintf(char *s, size_t size, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(s, size, fmt, ap);
  va_end(ap);
  return n;
}

// ---- the heap: first fit over blocks from 64 KB above our segment to the end of our memory

struct block {
  uint32_t size;  // bytes of the block, this header included
  uint32_t free;  // 1 while free
};

static block *heap, *heapend;  // the first block and the end of the heap

static void heapinit() {
  heap = static_cast<block *>(dosptr(0x10000));
  heapend = static_cast<block *>(dosptr(uint32_t(dostop) * 16 - dosbase * 16));
  heap->size = uint32_t(reinterpret_cast<uint8_t *>(heapend) - reinterpret_cast<uint8_t *>(heap));
  heap->free = 1;
}

static block *next(block *b) { return reinterpret_cast<block *>(reinterpret_cast<uint8_t *>(b) + b->size); }

void *malloc(size_t n) {
  if (!heap) heapinit();
  if (n > 0x7FFFFFF0) {
    errno = ENOMEM;
    return nullptr;
  }
  uint32_t need = (uint32_t(n) + sizeof(block) + 7) & ~7u;
  for (block *b = heap; b < heapend; b = next(b)) {
    if (!b->free) continue;
    while (next(b) < heapend && next(b)->free) b->size += next(b)->size;  // join free neighbours
    if (b->size < need) continue;
    if (b->size - need >= 2 * sizeof(block)) {
      block *rest = reinterpret_cast<block *>(reinterpret_cast<uint8_t *>(b) + need);
      rest->size = b->size - need;
      rest->free = 1;
      b->size = need;
    }
    b->free = 0;
    return b + 1;
  }
  errno = ENOMEM;
  return nullptr;
}

void free(void *p) {
  if (p) (static_cast<block *>(p) - 1)->free = 1;
}

void *calloc(size_t n, size_t size) {
  if (size && n > 0xFFFFFFFF / size) return nullptr;
  void *p = malloc(n * size);
  if (p) memset(p, 0, n * size);
  return p;
}

void *realloc(void *p, size_t n) {
  if (!p) return malloc(n);
  size_t had = (static_cast<block *>(p) - 1)->size - sizeof(block);
  void *q = malloc(n);
  if (q) {
    memcpy(q, p, had < n ? had : n);
    free(p);
  }
  return q;
}

// ---- the environment: "NAME=value" strings in the block whose segment the PSP holds

// The block lies below our segment: its offset from our base wraps around 4 GiB.
const char *envblock() { return static_cast<const char *>(dosptr(uint32_t(dosenv) * 16 - dosbase * 16)); }

char *getenv(const char *name) {
  char *s = const_cast<char *>(envblock());
  size_t n = strlen(name);
  for (; *s; s += strlen(s) + 1)
    if (strncmp(s, name, n) == 0 && s[n] == '=') return s + n + 1;
  return nullptr;
}

// ---- numbers

int abs(int n) { return n < 0 ? -n : n; }
long labs(long n) { return n < 0 ? -n : n; }

// The magnitude of a number with an optional sign; over is set when it exceeds 32 bits.
static unsigned long parse(const char *s, char **end, int base, bool &neg, bool &over) {
  const char *p = s;
  while (*p == ' ' || *p == '\t') p++;
  neg = *p == '-';
  if (*p == '-' || *p == '+') p++;
  if (base == 0) base = 10;
  unsigned long v = 0;
  const char *first = p;
  over = false;
  for (;; p++) {
    int d = *p >= '0' && *p <= '9'   ? *p - '0'
            : *p >= 'a' && *p <= 'z' ? *p - 'a' + 10
            : *p >= 'A' && *p <= 'Z'
                ? *p - 'A' + 10
                : 99;
    if (d >= base) break;
    if (v > (0xFFFFFFFFul - unsigned(d)) / unsigned(base)) over = true;
    v = v * unsigned(base) + unsigned(d);
  }
  if (end) *end = const_cast<char *>(p == first ? s : p);
  return v;
}

unsigned long strtoul(const char *s, char **end, int base) {
  bool neg, over;
  unsigned long v = parse(s, end, base, neg, over);
  if (over) {
    errno = ERANGE;
    return 0xFFFFFFFFul;
  }
  return neg ? 0 - v : v;
}

long strtol(const char *s, char **end, int base) {
  bool neg, over;
  unsigned long v = parse(s, end, base, neg, over);
  if (over || v > (neg ? 0x80000000ul : 0x7FFFFFFFul)) {
    errno = ERANGE;
    return neg ? -0x7FFFFFFF - 1 : 0x7FFFFFFF;
  }
  return neg ? long(0 - v) : long(v);
}

int atoi(const char *s) { return int(strtol(s, nullptr, 10)); }
long atol(const char *s) { return strtol(s, nullptr, 10); }

// The FPU's own: fsin and fcos are exact to within one unit in the last place of a double
// for arguments of one turn.
double sin(double x) {
  asm("fsin" : "+t"(x));
  return x;
}
double cos(double x) {
  asm("fcos" : "+t"(x));
  return x;
}
double fabs(double x) {
  asm("fabs" : "+t"(x));
  return x;
}
double sqrt(double x) {
  asm("fsqrt" : "+t"(x));
  return x;
}

// ---- error texts, as Linux words them

char *strerror(int e) {
  static const struct {
    int e;
    const char *text;
  } texts[] = {
      {EPERM, "Operation not permitted"},
      {ENOENT, "No such file or directory"},
      {EIO, "Input/output error"},
      {EBADF, "Bad file descriptor"},
      {EAGAIN, "Resource temporarily unavailable"},
      {ENOMEM, "Cannot allocate memory"},
      {EACCES, "Permission denied"},
      {EEXIST, "File exists"},
      {EXDEV, "Invalid cross-device link"},
      {ENOTDIR, "Not a directory"},
      {EISDIR, "Is a directory"},
      {EINVAL, "Invalid argument"},
      {EMFILE, "Too many open files"},
      {ENOSPC, "No space left on device"},
      {ESPIPE, "Illegal seek"},
      {EROFS, "Read-only file system"},
      {ERANGE, "Numerical result out of range"}};
  for (const auto &t : texts)
    if (t.e == e) return const_cast<char *>(t.text);
  return const_cast<char *>("Unknown error");
}

// picture.cpp - reading quelt.bmp: its colour table into pal, its 64 pixel rows into image.
// A file that starts with "BM" is read where its headers say; anything else at the fixed
// offsets of the canonical layout (colours at 54, rows at 1078, bottom row first).
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "quelt.h"

FILE *pf;
int8_t *pal;
int8_t *image;
int16_t i;

static long palat = 54;       // where the colour table starts
static int colours = 256;     // entries in the colour table
static long rowsat = 1078;    // where the pixel rows start
static bool topdown;          // the first row stored is the top row of the picture

// The picture cannot be shown: give the display back, say why, exit status 2.
[[noreturn]] static void cannot(const char *fmt, ...) {
  setmode(3);  // first, so that the line is on the text screen
  va_list ap;
  va_start(ap, fmt);
  fputs("quelt: ", stderr);
  vfprintf(stderr, fmt, ap);
  fputc('\n', stderr);
  va_end(ap);
  exit(2);
}

static void readfailed(long need) {
  if (ferror(pf)) cannot("quelt.bmp: %s", strerror(errno));
  cannot("quelt.bmp: too short: the picture needs %ld bytes", need);
}

static uint32_t le16(const unsigned char *p) { return p[0] | p[1] << 8; }
static uint32_t le32(const unsigned char *p) { return le16(p) | le16(p + 2) << 16; }

static const char *compression(uint32_t n) {
  static const char *names[] = {"uncompressed", "RLE8", "RLE4", "bit fields", "JPEG", "PNG"};
  return n < 6 ? names[n] : "an unknown compression";
}

// Where the colours and the rows are, and whether the file holds them.
static void examine() {
  struct stat st;
  if (fileno(pf) >= 0 && fstat(fileno(pf), &st) == 0 && S_ISDIR(st.st_mode))
    cannot("quelt.bmp: %s", strerror(EISDIR));
  if (fseek(pf, 0, SEEK_END) != 0) cannot("quelt.bmp: %s", strerror(errno));
  long length = ftell(pf);
  unsigned char h[14 + 124] = {};
  rewind(pf);
  size_t got = fread(h, 1, sizeof h, pf);
  if (ferror(pf)) cannot("quelt.bmp: %s", strerror(errno));
  long need;
  if (got >= 2 && h[0] == 'B' && h[1] == 'M') {
    uint32_t hsize = got >= 18 ? le32(h + 14) : 0;
    if (got < 18 || (got < 14 + hsize && (hsize == 40 || hsize == 52 || hsize == 56 || hsize == 108 || hsize == 124)))
      cannot("quelt.bmp: too short: %ld bytes, the picture needs 17462", length);
    if (hsize != 40 && hsize != 52 && hsize != 56 && hsize != 108 && hsize != 124)
      cannot("quelt.bmp has a BMP header of %u bytes, which is not read here; save it as a "
             "Windows BMP of 256 x 64 with 8 bits per pixel (256 colours)", hsize);
    int32_t width = int32_t(le32(h + 18)), height = int32_t(le32(h + 22));
    uint32_t bits = le16(h + 28), packing = le32(h + 30), used = le32(h + 46);
    if (width != 256 || (height != 64 && height != -64) || bits != 8)
      cannot("quelt.bmp is %ld × %ld with %u bits per pixel; it needs 256 × 64 with 8 bits "
             "per pixel (256 colours)", long(width), labs(long(height)), bits);
    if (packing != 0)
      cannot("quelt.bmp is %s; it needs to be uncompressed, 256 × 64 with 8 bits per pixel",
             compression(packing));
    if (used > 256)
      cannot("quelt.bmp has a colour table of %u entries; 8 bits per pixel take at most 256", used);
    colours = used ? int(used) : 256;
    palat = 14 + long(hsize);
    rowsat = long(le32(h + 10));
    topdown = height < 0;
    if (rowsat < palat + 4 * colours)
      cannot("quelt.bmp is damaged: its pixel rows would start at byte %ld, inside its colour table",
             rowsat);
    need = rowsat + 16384;
  } else {
    palat = 54, colours = 256, rowsat = 1078, topdown = false;
    need = 1078 + 16384;
  }
  if (length < need) cannot("quelt.bmp: too short: %ld bytes, the picture needs %ld", length, need);
}

void readpalette() {
  pf = fopen("quelt.bmp", "rb");
  if (!pf) {
    if (errno != ENOENT) cannot("quelt.bmp: %s", strerror(errno));
    fputs("quelt: no quelt.bmp in this folder; showing the built-in picture\n", stderr);
    pf = fmemopen(const_cast<unsigned char *>(builtin), builtinsize, "rb");
  }
  examine();
  fseek(pf, palat, SEEK_SET);
  pal = static_cast<int8_t *>(malloc(1024));
  if (!pal) exit(1);
  size_t want = size_t(colours) * 4;
  memset(pal + want, 0, 1024 - want);  // entries the file does not have are black
  if (fread(pal, 1, want, pf) != want) readfailed(rowsat + 16384);
}

void readtexture() {
  image = static_cast<int8_t *>(malloc(16384));
  if (!image) exit(1);
  fseek(pf, rowsat, SEEK_SET);
  for (i = 64; i > 0; i--)
    if (fread(image + (topdown ? 64 - i : i - 1) * 256, 1, 256, pf) != 256) readfailed(rowsat + 16384);
  fclose(pf);
  pf = nullptr;
}

// picture.cpp - reading quelt.bmp: its colour table into pal, its 64 pixel rows into image.
// A file that starts with "BM" is read where its headers say: 1, 2, 4 or 8 bits per pixel,
// uncompressed or run-length packed. Anything else is read at the fixed offsets of the
// canonical layout (colours at 54, rows at 1078, bottom row first), unless its first bytes
// say it is a picture of another kind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "quelt.h"

FILE *pf;
int8_t *pal;
int8_t *image;
int16_t i;

static long palat = 54;     // where the colour table starts
static int colours = 256;   // entries in the colour table
static int entry = 4;       // bytes an entry: 4 (blue, green, red, reserved), 3 in the oldest header
static long rowsat = 1078;  // where the pixel rows start
static int bits = 8;        // bits per pixel: 1, 2, 4 or 8
static int packing;         // 0 rows as they are, 1 RLE8, 2 RLE4
static bool topdown;        // the first row stored is the top row of the picture

// How to make a picture that is read here.
#define CONVERT "convert mine.png -resize 256x64! -colors 256 -compress none BMP3:quelt.bmp"

static void readfailed(long need) {
  if (ferror(pf)) devfail("quelt.bmp: %s", strerror(errno));
  devfail("quelt.bmp: too short: the picture needs %ld bytes", need);
}

static uint32_t le16(const unsigned char *p) { return p[0] | uint32_t(p[1]) << 8; }
static uint32_t le32(const unsigned char *p) { return le16(p) | le16(p + 2) << 16; }

// The headers read here: 12 (16-bit sizes, 3-byte colours), 16 and 64 (OS/2), 40 to 124 (Windows).
static bool known(uint32_t hsize) {
  return hsize == 12 || hsize == 16 || hsize == 40 || hsize == 52 || hsize == 56 || hsize == 64 || hsize == 108 ||
         hsize == 124;
}

static const char *compression(uint32_t n, bool os2) {
  static const char *names[] = {"uncompressed", "RLE8", "RLE4", "in bit fields", "JPEG", "PNG"};
  if (os2 && n == 3) return "Huffman coded";
  if (os2 && n == 4) return "RLE24";
  return n < 6 ? names[n] : "packed in an unknown way";
}

// Pictures of other kinds, by their first bytes (at byte 'at').
static const struct {
  int at, length;
  const char *sign, *kind;
} signs[] = {
    {0, 8, "\x89PNG\r\n\x1a\n", "a PNG"},
    {0, 3, "\xff\xd8\xff", "a JPEG"},
    {0, 6, "GIF87a", "a GIF"},
    {0, 6, "GIF89a", "a GIF"},
    {8, 4, "WEBP", "a WebP"},
    {0, 4, "II*\0", "a TIFF"},
    {0, 4, "MM\0*", "a TIFF"},
    {0, 4, "qoif", "a QOI"},
    {0, 4, "8BPS", "a Photoshop"},
    {4, 8, "ftypavif", "an AVIF"},
    {4, 8, "ftypheic", "a HEIC"},
    {0, 2, "\xff\x0a", "a JPEG XL"},
    {4, 8, "JXL \r\n\x87\n", "a JPEG XL"},
};

// The texture's stored row k (0 = the first stored) as the picture's y, 0 at the top.
static int picturey(int k) { return topdown ? k : 63 - k; }

// The stream ends at stored row k before every pixel is there.
[[noreturn]] static void endsearly(int k) {
  if (ferror(pf)) devfail("quelt.bmp: %s", strerror(errno));
  devfail("quelt.bmp is damaged: its RLE data ends at y = %d, before the end of the picture", picturey(k));
}

// Walks the run-length packed rows from rowsat; with store, puts their pixels into image
// (which starts at index 0: pixels the stream skips stay 0). Refuses a stream that leaves
// the picture or ends before it is complete.
static void unpack(bool store) {
  fseek(pf, rowsat, SEEK_SET);
  int x = 0, k = 0;  // where the next pixel goes: column, stored row (64: past the top)
  for (;;) {
    int n = getc(pf), v = getc(pf);
    if (v == EOF) {
      if (k * 256 + x >= 16384 && !ferror(pf)) return;  // every pixel is there: no end mark needed
      endsearly(k);
    }
    if (n == 0 && v == 0) {  // end of row
      x = 0, k += k < 64;
      continue;
    }
    if (n == 0 && v == 1) return;  // end of picture: the rest stays 0
    if (k > 63) devfail("quelt.bmp is damaged: its RLE data runs past the top of the picture");
    if (n == 0 && v == 2) {  // move right and up
      int dx = getc(pf), dy = getc(pf);
      if (dy == EOF) endsearly(k);
      if (x + dx > 256 || k + dy > 63)
        devfail("quelt.bmp is damaged: a move in its RLE data leaves the picture at x = %d, y = %d", x, picturey(k));
      x += dx, k += dy;
      continue;
    }
    int count = n ? n : v;  // a run of one value, or v pixels as they are
    if (x + count > 256)
      devfail("quelt.bmp is damaged: its RLE data runs past the right edge at x = %d, y = %d", x, picturey(k));
    uint8_t *row = store ? reinterpret_cast<uint8_t *>(image) + picturey(k) * 256 + x : nullptr;
    if (n) {
      for (int p = 0; store && p < count; p++) row[p] = uint8_t(packing == 1 ? v : p & 1 ? v & 15 : v >> 4);
    } else {
      int bytes = packing == 1 ? count : (count + 1) / 2;
      for (int p = 0; p < bytes; p++) {
        int w = getc(pf);
        if (w == EOF) endsearly(k);
        if (store && packing == 1) row[p] = uint8_t(w);
        if (store && packing == 2) {
          row[2 * p] = uint8_t(w >> 4);
          if (2 * p + 1 < count) row[2 * p + 1] = uint8_t(w & 15);
        }
      }
      if (bytes & 1) getc(pf);  // padded to a whole 16-bit word
    }
    x += count;
  }
}

// Where the colours and the rows are, and whether the file holds them.
static void examine() {
  if (fseek(pf, 0, SEEK_END) != 0) devfail("quelt.bmp: %s", strerror(errno));
  long length = ftell(pf);
  if (length == 0) devfail("quelt.bmp is empty; the picture needs 17462 bytes");
  unsigned char h[14 + 124] = {};
  rewind(pf);
  size_t got = fread(h, 1, sizeof h, pf);
  if (ferror(pf)) devfail("quelt.bmp: %s", strerror(errno));
  long need;
  if (got >= 2 && h[0] == 'B' && h[1] == 'M') {
    uint32_t hsize = got >= 18 ? le32(h + 14) : 0;
    if (got < 18 || (known(hsize) && got < 14 + hsize))
      devfail("quelt.bmp: too short: %ld byte%s, the picture needs 17462", length, length == 1 ? "" : "s");
    if (!known(hsize))
      devfail("quelt.bmp has a BMP header of %ld bytes, which is not read here; convert it, for "
              "example: " CONVERT,
              long(hsize));
    bool core = hsize == 12, os2 = hsize == 16 || hsize == 64;
    int32_t width = core ? int16_t(le16(h + 18)) : int32_t(le32(h + 18));
    int32_t height = core ? int16_t(le16(h + 20)) : int32_t(le32(h + 22));
    uint32_t depth = core ? le16(h + 24) : le16(h + 28);
    uint32_t how = hsize >= 40 ? le32(h + 30) : 0, used = hsize >= 40 ? le32(h + 46) : 0;
    if (width != 256 || (height != 64 && height != -64) || (depth != 1 && depth != 2 && depth != 4 && depth != 8))
      devfail("quelt.bmp is %ld × %ld with %ld bit%s per pixel; it needs 256 × 64 with 1, 2, 4 or 8 "
              "bits per pixel (a colour table), for example: " CONVERT,
              long(width), labs(long(height)), long(depth), depth == 1 ? "" : "s");
    if (how > 2 || (how == 1 && depth != 8) || (how == 2 && depth != 4))
      devfail("quelt.bmp's pixel rows are %s with %d bit%s per pixel; they need to be uncompressed, "
              "RLE8 with 8 bits per pixel or RLE4 with 4, for example: " CONVERT,
              compression(how, os2), int(depth), depth == 1 ? "" : "s");
    if (how && height < 0)
      devfail("quelt.bmp is damaged: its pixel rows are %s with the top row first, which the "
              "format does not allow",
              compression(how, os2));
    if (used > 1u << depth)
      devfail("quelt.bmp has a colour table of %ld entries; %d bit%s per pixel take at most %d", long(used), int(depth),
              depth == 1 ? "" : "s", 1 << depth);
    colours = used ? int(used) : 1 << depth;
    entry = core ? 3 : 4;
    palat = 14 + long(hsize);
    rowsat = long(le32(h + 10));
    bits = int(depth), packing = int(how), topdown = height < 0;
    if (rowsat < palat + entry * colours)
      devfail("quelt.bmp is damaged: its pixel rows would start at byte %ld, inside its colour table", rowsat);
    if (rowsat > length)
      devfail("quelt.bmp: too short: %ld bytes, its pixel rows would start at byte %ld", length, rowsat);
    need = packing ? rowsat + 2 : rowsat + 64 * 32L * bits;
  } else {
    for (auto &s : signs)
      if (got >= size_t(s.at) + size_t(s.length) && !memcmp(h + s.at, s.sign, size_t(s.length)))
        devfail("quelt.bmp is %s picture, not a BMP; convert it, for example: " CONVERT, s.kind);
    palat = 54, colours = 256, entry = 4, rowsat = 1078, bits = 8, packing = 0, topdown = false;
    need = 1078 + 16384;
  }
  if (length < need)
    devfail("quelt.bmp: too short: %ld byte%s, the picture needs %ld", length, length == 1 ? "" : "s", need);
  if (packing) unpack(false);  // bad packed rows are refused now, before any colour is shown
}

// Opens quelt.bmp without waiting on it (a FIFO with no writer would wait for ever), or the
// built-in picture when there is none.
static void openpicture() {
  int fd = open("quelt.bmp", O_RDONLY | O_NONBLOCK);
  struct stat st;
  if (fd < 0) {
    int e = errno;
#ifdef S_ISSOCK  // a socket cannot be opened (DOS has none)
    if (e == ENXIO && stat("quelt.bmp", &st) == 0 && S_ISSOCK(st.st_mode))
      devfail("quelt.bmp is not a regular file; the picture must be a file of its own");
#endif
    if (e != ENOENT) devfail("quelt.bmp: %s", strerror(e));
    if (lstat("quelt.bmp", &st) == 0) devfail("quelt.bmp is a broken link: what it points to is not there");
    fputs("quelt: no quelt.bmp in this folder; showing the built-in picture\n", stderr);
    pf = fmemopen(const_cast<unsigned char *>(builtin), builtinsize, "rb");
    return;
  }
  if (fstat(fd, &st) != 0) devfail("quelt.bmp: %s", strerror(errno));
  if (S_ISDIR(st.st_mode)) devfail("quelt.bmp: %s", strerror(EISDIR));
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
    devfail("quelt.bmp is not a regular file; the picture must be a file of its own");
  pf = fdopen(fd, "rb");
  if (!pf) devfail("quelt.bmp: %s", strerror(errno));
}

void readpalette() {
  openpicture();
  examine();
  fseek(pf, palat, SEEK_SET);
  pal = static_cast<int8_t *>(malloc(1024));
  if (!pal) exit(1);
  size_t want = size_t(colours) * size_t(entry);
  memset(pal + want, 0, 1024 - want);  // entries the file does not have are black
  if (fread(pal, 1, want, pf) != want) readfailed(rowsat + 16384);
  if (entry == 3)  // blue, green, red: widened to four bytes from the last entry down
    for (int n = colours - 1; n >= 0; n--) {
      int8_t b = pal[3 * n], g = pal[3 * n + 1], r = pal[3 * n + 2];
      pal[4 * n] = b, pal[4 * n + 1] = g, pal[4 * n + 2] = r, pal[4 * n + 3] = 0;
    }
}

void readtexture() {
  image = static_cast<int8_t *>(malloc(16384));
  if (!image) exit(1);
  if (packing) {
    memset(image, 0, 16384);
    unpack(true);
  } else {
    fseek(pf, rowsat, SEEK_SET);
    size_t stride = 32 * size_t(bits);  // a stored row: 256 pixels of bits each, no padding at this width
    for (i = 64; i > 0; i--) {
      uint8_t *row = reinterpret_cast<uint8_t *>(image) + (topdown ? 64 - i : i - 1) * 256;
      if (fread(row, 1, stride, pf) != stride) readfailed(rowsat + 64 * long(stride));
      for (int x = 255; bits < 8 && x >= 0; x--)  // widened in place, the last pixel first
        row[x] = uint8_t(row[x * bits / 8] >> (8 - bits - x * bits % 8) & ((1 << bits) - 1));
    }
  }
  fclose(pf);
  pf = nullptr;
}

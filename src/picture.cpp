// picture.cpp - reading quelt.bmp: its colour table into pal, its 64 pixel rows into image.
// A file that starts with "BM" is read where its headers say: 1, 2, 4 or 8 bits per pixel,
// uncompressed or run-length packed, or 16, 24 or 32 bits of colour a pixel, which are
// reduced here to a colour table of 256 entries at most. Anything else is read at the fixed
// offsets of the canonical layout (colours at 54, rows at 1078, bottom row first), unless its
// first bytes say it is a picture of another kind.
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

static long palat = 54;        // where the colour table starts
static int colours = 256;      // entries in the colour table
static int entry = 4;          // bytes an entry: 4 (blue, green, red, reserved), 3 in the oldest header
static long rowsat = 1078;     // where the pixel rows start
static int bits = 8;           // bits per pixel: 1, 2, 4, 8, 16, 24 or 32
static int packing;            // 0 rows as they are, 1 RLE8, 2 RLE4
static bool topdown;           // the first row stored is the top row of the picture
static bool direct;            // the rows hold colours (16, 24 or 32 bits a pixel), not colour numbers
static uint32_t masks[4];      // where red, green, blue and alpha lie in such a pixel (alpha 0: none)
static int lows[4], spans[4];  // each mask's lowest bit and how many bits it spans

// How to make a picture with a colour table from any other, transparent parts on black and
// an animation flattened to one picture: the same line for ImageMagick and GraphicsMagick.
static const char convert[] = "convert mine.png -background black -flatten +matte -resize 256x64! "
                              "-type Palette -colors 256 BMP3:quelt.bmp";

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

// ---- pictures of 16, 24 or 32 bits a pixel: colours, reduced to a table of 256 at most

// A mask's lowest bit and how many bits it spans.
static int lowbit(uint32_t m) {
  int s = 0;
  while (m && !(m & 1)) m >>= 1, s++;
  return s;
}
static int span(uint32_t m) {
  int w = 0;
  for (m >>= lowbit(m); m; m >>= 1) w++;
  return w;
}

// The masks of a direct picture: those at f (red, green, blue, then alpha where the header has
// it), or, without bit fields, 5 bits each for 16 bits a pixel and a byte each for 24 and 32
// (a 32-bit pixel's fourth byte as alpha). Each must be one run of bits inside the pixel.
static void fieldsof(const unsigned char *f, bool alpha, int depth) {
  static const uint32_t five[4] = {0x7C00, 0x3E0, 0x1F, 0}, eight[4] = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
  for (int c = 0; c < 4; c++) masks[c] = f ? c < 3 || alpha ? le32(f + 4 * c) : 0 : depth == 16 ? five[c] : eight[c];
  if (depth == 24) masks[3] = 0;
  bool bad = false;
  for (int c = 0; c < 4; c++) {
    lows[c] = lowbit(masks[c]), spans[c] = span(masks[c]);
    uint32_t run = masks[c] >> lows[c];
    bad |= (run & (run + 1)) != 0 || (depth == 16 && masks[c] > 0xFFFF) || (c < 3 && !masks[c]);
  }
  if (bad)
    devfail("quelt.bmp's bit fields (red 0x%x, green 0x%x, blue 0x%x, alpha 0x%x) are not read here: each colour "
            "needs one run of bits within the pixel's %d; convert it, for example: %s",
            unsigned(masks[0]), unsigned(masks[1]), unsigned(masks[2]), unsigned(masks[3]), depth, convert);
}

// What reducing a direct picture works in: its rows one at a time, read again at each step.
struct scratch {
  uint8_t raw[1024];    // a stored row as it is in the file
  uint8_t px[768];      // that row as red, green, blue of 6 bits (the DAC's)
  uint32_t st[256][7];  // a box's or an entry's pixels: their number, sums and sums of squares by component
  uint8_t pc[256][3];   // the palette, red, green, blue of 6 bits
  uint8_t axis[256];    // a box being cut: along which component,
  uint8_t below[256];   // the highest value that stays,
  uint8_t child[256];   // and the box the others go to (0: not cut)
  uint8_t bysum[256];   // the entries in order of red + green + blue (then of number),
  uint8_t sums[256];    // and those sums
  uint8_t order[256];   // the boxes that can be cut, those whose pixels spread farthest first,
  uint32_t far[256];    // and how far
  uint16_t first[191];  // where in bysum the sum v starts; first[190] is the number of entries
  uint16_t slot[512];   // the colours seen so far, hashed: entry + 1, 0 where empty
  uint32_t any, all;    // the alpha of the pixels read, or'ed and and'ed together
};
static scratch *work;
static int entries;  // entries in the palette
static bool clear;   // some pixel is transparent: the colours are laid on black

// The 8 bits of component c (0 red, 1 green, 2 blue, 3 alpha) of pixel p: a shorter field's bits
// repeated, a longer one's top 8.
static uint32_t part(uint32_t p, int c) {
  uint32_t v = (p & masks[c]) >> lows[c];
  int w = spans[c];
  if (w >= 8) return v >> (w - 8);
  uint32_t out = 0;
  for (int k = 8; k > 0; k -= w) out |= k >= w ? v << (k - w) : v >> (w - k);
  return out;
}

// Reads the next stored row into raw and, as 6-bit colours, px: each colour on black by its
// alpha while clear holds.
static void readrow() {
  size_t stride = 32 * size_t(bits);  // 256 pixels, no padding at this width
  if (fread(work->raw, 1, stride, pf) != stride) readfailed(rowsat + 64 * long(stride));
  int step = bits / 8, r = lows[0] / 8, g = lows[1] / 8, b = lows[2] / 8;
  if (!masks[3] && spans[0] == 8 && spans[1] == 8 && spans[2] == 8 && !((lows[0] | lows[1] | lows[2]) & 7)) {
    uint8_t *out = work->px;  // each colour a whole byte of its own, and no alpha: the usual 24 and 32 bits
    for (const uint8_t *q = work->raw; q < work->raw + stride; q += step, out += 3)
      out[0] = uint8_t(q[r] >> 2), out[1] = uint8_t(q[g] >> 2), out[2] = uint8_t(q[b] >> 2);
    return;
  }
  for (int x = 0; x < 256; x++) {
    const uint8_t *q = work->raw + step * x;
    uint32_t p = q[0] | uint32_t(q[1]) << 8;
    if (step > 2) p |= uint32_t(q[2]) << 16;
    if (step > 3) p |= uint32_t(q[3]) << 24;
    uint32_t a = masks[3] ? part(p, 3) : 255;
    work->any |= a, work->all &= a;
    if (!clear) a = 255;
    for (int c = 0; c < 3; c++) {
      uint32_t v = part(p, c), t = v * a + 128;
      work->px[3 * x + c] = uint8_t(((t + (t >> 8)) >> 8) >> 2);  // v a / 255, rounded, in 6 bits
    }
  }
}

// Whether the alpha says anything: alpha that is 0 in every pixel is taken for none, and a
// picture with no pixel less than opaque needs none.
static bool seethrough() {
  work->any = 0, work->all = 255;
  fseek(pf, rowsat, SEEK_SET);
  for (int k = 0; k < 64; k++) readrow();
  return work->any && work->all != 255;
}

// Component c's squared distances of box b's pixels from their mean, rounded to a whole
// value: sum (v - m)^2 = squares + n m^2 - 2 m sum, every term below 2^32.
static uint32_t spread(int b, int c) {
  uint32_t n = work->st[b][0], s = work->st[b][1 + c];
  if (!n) return 0;
  uint32_t m = (s + n / 2) / n;
  return work->st[b][4 + c] + n * m * m - 2 * m * s;
}

// Entry e as the mean colour of the pixels counted for it (kept where there are none).
static void mean(int e) {
  uint32_t n = work->st[e][0];
  for (int c = 0; n && c < 3; c++) work->pc[e][c] = uint8_t((work->st[e][1 + c] + n / 2) / n);
}

// The entries in order of the sum of their components, for nearest() to start from a pixel's own.
static void bysum() {
  memset(work->first, 0, sizeof work->first);
  for (int e = 0; e < entries; e++) work->first[work->pc[e][0] + work->pc[e][1] + work->pc[e][2] + 1]++;
  for (int v = 1; v < 191; v++) work->first[v] += work->first[v - 1];  // where each sum starts
  for (int e = 0; e < entries; e++) {  // each put there, moving its sum's start on by one
    int v = work->pc[e][0] + work->pc[e][1] + work->pc[e][2], k = work->first[v]++;
    work->bysum[k] = uint8_t(e), work->sums[k] = uint8_t(v);
  }
  for (int v = 190; v > 0; v--) work->first[v] = work->first[v - 1];  // back to where each starts
  work->first[0] = 0;
}

static uint32_t distance(const uint8_t *c, int e) {
  int r = c[0] - work->pc[e][0], g = c[1] - work->pc[e][1], b = c[2] - work->pc[e][2];
  return uint32_t(r * r + g * g + b * b);
}

// The palette entry nearest to colour c (the sum of the squares of the differences of red,
// green and blue), the lowest-numbered of those as near; from entry e as a first guess.
// Entries are tried outward from c's sum of components, each way until the difference of the
// sums alone puts them farther: a distance is at least a third of that difference squared.
static int nearest(const uint8_t *c, int e) {
  int best = e, s = c[0] + c[1] + c[2];
  uint32_t d = distance(c, e);
  for (int k = work->first[s]; k < work->first[190]; k++) {
    int f = work->bysum[k], g = work->sums[k] - s;
    if (uint32_t(g * g) > 3 * d) break;
    uint32_t t = distance(c, f);
    if (t < d || (t == d && f < best)) best = f, d = t;
  }
  for (int k = work->first[s] - 1; k >= 0; k--) {
    int f = work->bysum[k], g = s - work->sums[k];
    if (uint32_t(g * g) > 3 * d) break;
    uint32_t t = distance(c, f);
    if (t < d || (t == d && f < best)) best = f, d = t;
  }
  return best;
}

// Counts pixel colour c for entry or box e.
static void count(int e, const uint8_t *c) {
  uint32_t *s = work->st[e];
  s[0]++;
  for (int k = 0; k < 3; k++) s[1 + k] += c[k], s[4 + k] += uint32_t(c[k]) * c[k];
}

// One reading of the rows, a stretch of the reduction: 0 numbers the colours (while there are
// 256 or fewer) and counts every pixel in box 0; 1 moves the pixels of the boxes being cut and
// counts each box's; 2 maps each pixel to its nearest entry and counts each entry's; 3 maps
// alone. Texel p holds the pixel's colour number, box or entry. Whether any pixel changed its entry.
static bool pass(int stage) {
  bool moved = false;
  memset(work->st, 0, sizeof work->st);
  fseek(pf, rowsat, SEEK_SET);
  for (int k = 0; k < 64; k++) {
    readrow();
    uint8_t *t = reinterpret_cast<uint8_t *>(image) + picturey(k) * 256;
    for (int x = 0; x < 256; x++) {
      const uint8_t *c = work->px + 3 * x;
      if (stage == 0) {
        count(0, c);
        uint32_t key = uint32_t(c[0]) << 12 | uint32_t(c[1]) << 6 | c[2], h = (key * 2654435761u) >> 23;
        while (work->slot[h] && memcmp(work->pc[work->slot[h] - 1], c, 3)) h = (h + 1) & 511;
        if (!work->slot[h] && entries <= 256) {
          if (entries < 256) memcpy(work->pc[entries], c, 3), work->slot[h] = uint16_t(entries + 1);
          entries++;
        }
        t[x] = uint8_t(work->slot[h] ? work->slot[h] - 1 : 0);
      } else if (stage == 1) {
        int b = t[x];
        if (work->child[b] && c[work->axis[b]] > work->below[b]) t[x] = uint8_t(b = work->child[b]);
        count(b, c);
      } else {
        int e = nearest(c, t[x]);
        moved |= e != t[x];
        t[x] = uint8_t(e);
        if (stage == 2) count(e, c);
      }
    }
  }
  return moved;
}

// The colours of a direct picture into a palette of their own, and each pixel's entry into
// image. With 256 colours or fewer (as the DAC's 6 bits a component tell them apart), those
// colours, in the order they come in the file. With more, boxes of colour space: starting from
// one that holds every pixel, each round cuts the half of the boxes whose pixels lie farthest
// from their mean colour (the sum of their squared distances), each along the component its
// pixels spread most in, at that component's mean, until there are 256; each box's mean colour
// is an entry. Then, twice at most, every pixel goes to its nearest entry and each entry
// becomes the mean of its pixels; last, every pixel goes to its nearest entry of the palette
// that results. Whole numbers throughout, so the same file gives the same palette everywhere.
static void reduce() {
  image = static_cast<int8_t *>(malloc(16384));
  work = static_cast<scratch *>(malloc(sizeof *work));
  if (!image || !work) exit(1);
  memset(work, 0, sizeof *work);
  entries = 0;
  clear = false;  // while the alpha is looked at
  clear = masks[3] && seethrough();
  if (!clear) masks[3] = 0;  // its alpha says nothing: the rows are read as colours alone
  pass(0);
  bool many = entries > 256;
  if (many) {
    memset(image, 0, 16384);
    entries = 1;
    for (;;) {
      int n = 0;
      for (int b = 0; b < entries; b++) {
        uint32_t f = spread(b, 0) + spread(b, 1) + spread(b, 2);
        if (!f) continue;
        int k = n++;
        for (; k > 0 && work->far[k - 1] < f; k--) work->order[k] = work->order[k - 1], work->far[k] = work->far[k - 1];
        work->order[k] = uint8_t(b), work->far[k] = f;
      }
      if (entries == 256 || n == 0) break;
      memset(work->child, 0, sizeof work->child);
      for (int k = 0; k < (n + 1) / 2 && entries < 256; k++) {
        int b = work->order[k], c = 0;
        for (int d = 1; d < 3; d++)
          if (spread(b, d) > spread(b, c)) c = d;
        work->axis[b] = uint8_t(c);
        work->below[b] = uint8_t(work->st[b][1 + c] / work->st[b][0]);
        work->child[b] = uint8_t(entries++);
      }
      pass(1);
    }
    for (int e = 0; e < entries; e++) mean(e);
    for (int round = 0;; round++) {
      bysum();
      if (!pass(round < 2 ? 2 : 3) || round == 2) break;
      for (int e = 0; e < entries; e++) mean(e);
    }
  }
  for (int e = 0; e < entries && e < 256; e++)
    for (int c = 0; c < 3; c++) {
      int v = work->pc[e][c];
      pal[4 * e + 2 - c] = int8_t(v << 2 | v >> 4);  // blue, green, red as stored: 6 bits widened to 8
    }
  free(work);
  work = nullptr;
  fprintf(stderr, "quelt: quelt.bmp has %d bits per pixel; showing it %s %d colour%s%s\n", bits,
          many ? "reduced to" : "with its", many ? 256 : entries, entries == 1 ? "" : "s",
          clear ? ", on black where it is transparent" : "");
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
              "example: %s",
              long(hsize), convert);
    bool core = hsize == 12, os2 = hsize == 16 || hsize == 64;
    int32_t width = core ? int16_t(le16(h + 18)) : int32_t(le32(h + 18));
    int32_t height = core ? int16_t(le16(h + 20)) : int32_t(le32(h + 22));
    uint32_t depth = core ? le16(h + 24) : le16(h + 28);
    uint32_t how = hsize >= 40 ? le32(h + 30) : 0, used = hsize >= 40 ? le32(h + 46) : 0;
    bool sized = width == 256 && (height == 64 || height == -64);
    bool indexed = depth == 1 || depth == 2 || depth == 4 || depth == 8;
    direct = depth == 16 || depth == 24 || depth == 32;
    if (!sized || (!indexed && !direct))
      devfail(
          "quelt.bmp is %ld × %ld with %ld bit%s per pixel; it needs %s, for example: %s", long(width),
          labs(long(height)), long(depth), depth == 1 ? "" : "s",
          indexed || direct ? "to be 256 × 64"
          : sized           ? "1, 2, 4, 8, 16, 24 or 32 bits per pixel"
                            : "256 × 64 with 1, 2, 4, 8, 16, 24 or 32 bits per pixel",
          convert);
    bool fields = how == 3 && !os2 && depth != 24 && direct;  // bit fields: 16 or 32 bits
    if ((how > 2 && !fields) || (how == 1 && depth != 8) || (how == 2 && depth != 4))
      devfail("quelt.bmp's pixel rows are %s with %d bit%s per pixel; they need to be uncompressed, "
              "RLE8 with 8 bits per pixel or RLE4 with 4, or in bit fields with 16 or 32, for example: %s",
              compression(how, os2), int(depth), depth == 1 ? "" : "s", convert);
    if ((how == 1 || how == 2) && height < 0)
      devfail("quelt.bmp is damaged: its pixel rows are %s with the top row first, which the "
              "format does not allow",
              compression(how, os2));
    if (indexed && used > 1u << depth)
      devfail("quelt.bmp has a colour table of %ld entries; %d bit%s per pixel take at most %d", long(used), int(depth),
              depth == 1 ? "" : "s", 1 << depth);
    colours = direct ? 0 : used ? int(used) : 1 << depth;  // a direct picture's colour table is not used
    entry = core ? 3 : 4;
    palat = 14 + long(hsize);
    if (fields && hsize == 40) {  // the masks follow the header
      if (got < 66)
        devfail("quelt.bmp: too short: %ld byte%s, the picture needs %ld", length, length == 1 ? "" : "s",
                66 + 64 * 32L * long(depth));
      palat = 66;
    }
    if (direct) fieldsof(fields ? h + 54 : nullptr, hsize >= 56, int(depth));
    rowsat = long(le32(h + 10));
    bits = int(depth), packing = direct ? 0 : int(how), topdown = height < 0;
    if (rowsat < palat + entry * colours)
      devfail("quelt.bmp is damaged: its pixel rows would start at byte %ld, inside its colour table", rowsat);
    if (rowsat > length)
      devfail("quelt.bmp: too short: %ld bytes, its pixel rows would start at byte %ld", length, rowsat);
    need = packing ? rowsat + 2 : rowsat + 64 * 32L * bits;
  } else {
    for (auto &s : signs)
      if (got >= size_t(s.at) + size_t(s.length) && !memcmp(h + s.at, s.sign, size_t(s.length)))
        devfail("quelt.bmp is %s picture, not a BMP; convert it, for example: %s", s.kind, convert);
    palat = 54, colours = 256, entry = 4, rowsat = 1078, bits = 8, packing = 0, topdown = false, direct = false;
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
  if (direct) reduce();  // its palette made here, and its texels with it
}

void readtexture() {
  if (!direct) {
    image = static_cast<int8_t *>(malloc(16384));
    if (!image) exit(1);
  }
  if (packing) {
    memset(image, 0, 16384);
    unpack(true);
  } else if (!direct) {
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

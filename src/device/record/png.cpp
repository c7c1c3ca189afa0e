// png.cpp - recording to PNG files: the last frame in one, or each frame in a numbered one;
// and the one PNG of a frame that a screenshot is.
#include <png.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kinds.h"

static std::atomic<uint64_t> written;  // numbered PNGs: bytes in the files written (by the writer)

// libpng's output and its messages: bytes go to f, and the first failure is kept in why.
struct pngout {
  FILE *f;
  std::string why;
};

static void pngwrite(png_structp png, png_bytep data, size_t n) {
  auto *o = (pngout *)png_get_io_ptr(png);
  if (fwrite(data, 1, n, o->f) != n) {
    o->why = strerror(errno);
    png_error(png, "write failed");
  }
}

static void pngflush(png_structp png) {
  auto *o = (pngout *)png_get_io_ptr(png);
  if (fflush(o->f) != 0) {
    o->why = strerror(errno);
    png_error(png, "write failed");
  }
}

static void pngfail(png_structp png, png_const_charp msg) {
  auto *o = (pngout *)png_get_error_ptr(png);
  if (o->why.empty()) o->why = msg;
  png_longjmp(png, 1);
}

static void pngwarn(png_structp, png_const_charp) {}

// One indexed 8-bit PNG with the colours and the pixel shape (1.2 times as tall as wide) into
// the open file fd, which is closed.
static bool pngto(int fd, const uint8_t *pixels, const uint8_t colours[256][3], std::string &why) {
  pngout o{fdopen(fd, "wb"), ""};
  if (!o.f) {
    why = strerror(errno);
    close(fd);
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &o, pngfail, pngwarn);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(o.f);
    why = o.why.empty() ? strerror(ENOMEM) : o.why;
    return false;
  }
  png_set_write_fn(png, &o, pngwrite, pngflush);
  png_set_IHDR(png, info, 320, 200, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_color plte[256];
  for (int n = 0; n < 256; n++) plte[n] = {colours[n][0], colours[n][1], colours[n][2]};
  png_set_PLTE(png, info, plte, 256);
  png_set_pHYs(png, info, 6, 5, PNG_RESOLUTION_UNKNOWN);
  png_write_info(png, info);
  for (int y = 0; y < 200; y++) png_write_row(png, pixels + y * 320);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  bool ok = fflush(o.f) == 0;
  if (!ok) why = strerror(errno);
  if (fclose(o.f) != 0 && ok) {
    ok = false;
    why = strerror(errno);
  }
  return ok;
}

// The PNG written whole under name, or nothing: through a new file beside it.
bool writepng(const char *name, const uint8_t *pixels, const uint8_t colours[256][3], std::string &why) {
  std::string tmp;
  int fd = beside(name, tmp);
  if (fd < 0) {
    why = strerror(errno);
    return false;
  }
  bool ok = pngto(fd, pixels, colours, why);
  if (ok && !putinplace(tmp, name)) {
    why = strerror(errno);
    ok = false;
  }
  if (!ok) unlink(tmp.c_str());
  return ok;
}

int claimnew(const char *pattern, std::string &name) {
  for (int n = 1; n < 10000; n++) {
    char s[4096];
    snprintf(s, sizeof s, pattern, n);
    int fd = createnew(s);  // claims the name
    if (fd >= 0 || errno != EEXIST) {
      if (fd >= 0) name = s;
      return fd;
    }
  }
  errno = EEXIST;
  return -1;
}

bool writenewpng(
    const char *pattern, const uint8_t *pixels, const uint8_t colours[256][3], std::string &name, std::string &why) {
  name.clear();
  int fd = claimnew(pattern, name);
  if (fd < 0) {
    why = errno == EEXIST ? "every name from " + std::string(pattern) + " is taken" : strerror(errno);
    return false;
  }
  close(fd);
  if (writepng(name.c_str(), pixels, colours, why)) return true;
  unlink(name.c_str());
  return false;
}

// A numbered frame; when it cannot be written, the frames before it stay, and the line says so.
static void seriesframe() {
  std::string name = framename(rec.frames), why;
  if (!writepng(name.c_str(), rec.last, rec.rgb, why)) {
    if (rec.frames == 1) writefail(name, why.c_str());
    if (rec.frames == 2)
      framefail("cannot write %s: %s; the frame before it is kept, %s", name.c_str(), why.c_str(),
                framename(1).c_str());
    framefail("cannot write %s: %s; the %llu frames before it are kept, %s to %s", name.c_str(), why.c_str(),
              (unsigned long long)(rec.frames - 1), framename(1).c_str(), framename(rec.frames - 1).c_str());
  }
  if (int64_t n = filesize(name); n > 0) written += uint64_t(n);
}

static void seriesbegin(int) { written = 0; }

static bool seriesend(bool keep, std::string &) {
  if (keep && rec.frames && exists(framename(rec.frames + 1)))
    fprintf(stderr, "quelt: %s and the files after it are from an earlier run; this run wrote %s to %s\n",
            framename(rec.frames + 1).c_str(), framename(1).c_str(), framename(rec.frames).c_str());
  return true;
}

static std::string serieskept() {
  return "kept the " + std::to_string(rec.frames) + " frames recorded so far, " + framename(1) + " to " +
         framename(rec.frames);
}

static int64_t seriessize() { return int64_t(written); }

static void onebegin(int fd) { rec.partfd = fd; }
static void oneframe() {}

static bool oneend(bool keep, std::string &why) {
  if (rec.partfd < 0) return true;
  bool ok = true;
  if (keep && rec.frames) ok = pngto(rec.partfd, rec.last, rec.rgb, why);
  else close(rec.partfd);
  rec.partfd = -1;
  return ok;
}

static std::string onekept() {
  return "kept the last of the " + std::to_string(rec.frames) + " frames recorded so far in " + rec.target;
}

static int64_t onesize() { return -1; }  // nothing is written until the end

static const char *const pngendings[] = {".png", nullptr};
const recordkind pngkind = {
    .endings = pngendings, .begin = onebegin, .frame = oneframe, .end = oneend, .kept = onekept, .size = onesize};
const recordkind pngserieskind = {
    .endings = pngendings,
    .numbered = true,
    .begin = seriesbegin,
    .frame = seriesframe,
    .end = seriesend,
    .kept = serieskept,
    .size = seriessize};

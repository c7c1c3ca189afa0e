// gif.cpp - recording to an animated GIF: the DAC's colours as its global table (a frame whose
// colours changed carries its own), 2/100 s a frame, looping.
#include <gif_lib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kinds.h"

static GifFileType *gf;         // the GIF being written
static ColorMapObject *gifmap;  // its global colours

// Why libgif failed: the system's reason when the file did not take the bytes.
static const char *gifwhy(int err) {
  bool write = err == E_GIF_ERR_WRITE_FAILED || err == E_GIF_ERR_DISK_IS_FULL;
  return write && errno ? strerror(errno) : GifErrorString(err);
}

static void gifcheck(int rc) {
  if (rc == GIF_ERROR) writefail(rec.target, gifwhy(gf->Error));
}

// The screen descriptor and the loop block, with the colours the DAC holds at the first frame.
static void gifstart() {
  errno = 0;
  gifmap = GifMakeMapObject(256, nullptr);
  for (int n = 0; n < 256; n++) gifmap->Colors[n] = {rec.rgb[n][0], rec.rgb[n][1], rec.rgb[n][2]};
  gifcheck(EGifPutScreenDesc(gf, 320, 200, 8, 0, gifmap));
  static unsigned char app[] = "NETSCAPE2.0", loop[] = {1, 0, 0};
  gifcheck(EGifPutExtensionLeader(gf, APPLICATION_EXT_FUNC_CODE));
  gifcheck(EGifPutExtensionBlock(gf, 11, app));
  gifcheck(EGifPutExtensionBlock(gf, 3, loop));
  gifcheck(EGifPutExtensionTrailer(gf));
}

static void gifframe() {
  if (rec.frames == 1) gifstart();
  errno = 0;
  GraphicsControlBlock gcb{};
  gcb.DelayTime = 2;
  gcb.TransparentColor = NO_TRANSPARENT_COLOR;
  GifByteType ext[4];
  size_t len = EGifGCBToExtension(&gcb, ext);
  gifcheck(EGifPutExtension(gf, GRAPHICS_EXT_FUNC_CODE, int(len), ext));
  ColorMapObject *local = nullptr;
  bool same = true;
  for (int n = 0; n < 256 && same; n++) same = !memcmp(&gifmap->Colors[n], rec.rgb[n], 3);
  if (!same) {  // the colours changed during the run: this frame carries its own
    local = GifMakeMapObject(256, nullptr);
    for (int n = 0; n < 256; n++) local->Colors[n] = {rec.rgb[n][0], rec.rgb[n][1], rec.rgb[n][2]};
  }
  int rc = EGifPutImageDesc(gf, 0, 0, 320, 200, false, local);
  GifFreeMapObject(local);
  gifcheck(rc);
  gifcheck(EGifPutLine(gf, rec.last, 64000));
}

static void gifbegin(int fd) {
  int err = 0;
  gf = EGifOpenFileHandle(fd, &err);
  if (!gf) {
    close(fd);
    unlink(rec.part.c_str());
    devfail("QUELT_RECORD=%s: %s", rec.target.c_str(), GifErrorString(err));
  }
  EGifSetGifVersion(gf, true);
}

static bool gifend(bool, std::string &why) {
  if (!gf) return true;
  if (rec.frames == 0) gifstart();  // a whole file, though it is not kept
  int err = 0;
  errno = 0;
  bool ok = EGifCloseFile(gf, &err) == GIF_OK;
  if (!ok) why = gifwhy(err);
  gf = nullptr;
  GifFreeMapObject(gifmap);
  gifmap = nullptr;
  return ok;
}

static const char *const gifendings[] = {".gif", nullptr};
const recordkind gifkind = {.endings = gifendings, .begin = gifbegin, .frame = gifframe, .end = gifend};

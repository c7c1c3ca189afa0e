// record.cpp - QUELT_RECORD: every frame drawn, to an animated GIF, PNG files or a video by ffmpeg.
// Each file is written under a unique ".part" name beside it, created afresh, and renamed over
// it when complete.
#include <fcntl.h>
#include <gif_lib.h>
#include <png.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "machine.h"

extern char **environ;

enum kind { gif, pngone, pngmany, video };

static kind what;               // the kind of recording
static std::string target;      // QUELT_RECORD as given
static std::string part;        // where the file being written lives until it is complete
static int partfd = -1;         // open on part (the PNG and the video; the GIF's is libgif's)
static std::string ffmpegpath;  // the encoder as found on PATH
static std::string fmt;         // numbered PNGs: the name before and after the number
static std::string fmtafter;
static int fmtwidth;            // numbered PNGs: digits of the number, zero-padded when fmtzero
static bool fmtzero;
static uint64_t frames;         // frames recorded
static uint64_t written;        // numbered PNGs: bytes in the files written
static uint8_t rgb[256][3];     // the DAC's colours widened to eight bits
static uint8_t last[64000];     // the last frame, for a single PNG
static GifFileType *gf;         // the GIF being written
static ColorMapObject *gifmap;  // its global colours
static pid_t ffmpeg = -1;       // the video encoder and the pipe to it
static int tofmpeg = -1;
static int ffmpegsaid = -1;     // what the encoder printed, held in memory (-1: it goes to stderr)

static bool endswith(const std::string &s, const char *tail) {
  size_t n = strlen(tail);
  if (s.size() < n) return false;
  return strcasecmp(s.c_str() + s.size() - n, tail) == 0;
}

// A write that failed: what is lost, and what is kept.
[[noreturn]] static void writefail(const std::string &name, const char *why) {
  devfail("cannot write %s: %s; nothing was recorded", name.c_str(), why);
}

// A new file beside name that holds its content until it is whole: a name no one else has,
// created here (never an existing file or a link to one), with a new file's permissions.
static int beside(const std::string &name, std::string &tmp) {
  size_t base = name.rfind('/') + 1, keep = name.size() - base;  // a long name is cut to fit
  tmp = name.substr(0, base + std::min(keep, size_t(NAME_MAX - 12))) + ".XXXXXX.part";
  static mode_t mode = [] {  // the permissions a new file gets: 0666 less the umask
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
  }();
  int fd = mkostemps(tmp.data(), 5, O_CLOEXEC);
  if (fd >= 0) fchmod(fd, mode);
  return fd;
}

// Finds a program on PATH, as a shell would, without asking one: an executable file.
static std::string onpath(const char *prog) {
  const char *p = getenv("PATH");
  std::string path = p ? p : "/usr/bin:/bin";
  size_t at = 0;
  for (;;) {
    size_t end = path.find(':', at);
    std::string dir = path.substr(at, end == std::string::npos ? std::string::npos : end - at);
    std::string file = (dir.empty() ? "." : dir) + "/" + prog;
    struct stat st;
    if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0)
      return file;
    if (end == std::string::npos) return "";
    at = end + 1;
  }
}

// The name of numbered frame n.
static std::string framename(uint64_t n) {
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

bool recopen(const std::string &path) {
  const char *p = path.c_str();
  int n = numbered(path);
  target = n > 0 ? path : fmt;  // %% is a % in every name
  if (n < 0) {
    fprintf(stderr, "quelt: QUELT_RECORD=%s: a numbered name takes one number, like shot%%04d.png\n", p);
    return false;
  }
  if (endswith(path, ".png")) {
    what = n ? pngmany : pngone;
  } else if (n) {
    fprintf(stderr, "quelt: QUELT_RECORD=%s: only PNG frames are numbered (shot%%04d.png)\n", p);
    return false;
  } else if (endswith(path, ".gif")) {
    what = gif;
  } else if (endswith(path, ".mp4") || endswith(path, ".mkv") || endswith(path, ".webm")) {
    what = video;
  } else {
    fprintf(stderr,
            "quelt: QUELT_RECORD=%s: unknown kind of recording; name it *.gif, *.png, "
            "shot%%04d.png, *.mp4, *.mkv or *.webm\n", p);
    return false;
  }
  std::string first = what == pngmany ? framename(1) : target;  // the first file written
  size_t slash = first.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : first.substr(0, slash);
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    fprintf(stderr, "quelt: QUELT_RECORD=%s: there is no folder %s\n", p, dir.c_str());
    return false;
  }
  if (access(dir.c_str(), W_OK | X_OK) != 0) {
    fprintf(stderr, "quelt: QUELT_RECORD=%s: cannot write in %s: %s\n", p, dir.c_str(), strerror(errno));
    return false;
  }
  long namemax = pathconf(dir.c_str(), _PC_NAME_MAX);
  if (first.size() - (first.rfind('/') + 1) > size_t(namemax > 0 ? namemax : NAME_MAX)) {
    fprintf(stderr, "quelt: QUELT_RECORD=%s: %s\n", p, strerror(ENAMETOOLONG));
    return false;
  }
  if (stat(first.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    fprintf(stderr, "quelt: QUELT_RECORD=%s: %s is a folder; name a file to record to\n", p, first.c_str());
    return false;
  }
  if (what == video && (ffmpegpath = onpath("ffmpeg")).empty()) {
    fprintf(stderr,
            "quelt: QUELT_RECORD=%s: recording video needs ffmpeg, which is not installed "
            "(sudo apt-get install ffmpeg), or record a GIF or PNG frames instead\n", p);
    return false;
  }
  if (what != pngmany) {
    int fd = beside(target, part);
    if (fd < 0) {
      fprintf(stderr, "quelt: QUELT_RECORD=%s: cannot create a file in %s: %s\n", p, dir.c_str(), strerror(errno));
      return false;
    }
    if (what == gif) {
      int err = 0;
      gf = EGifOpenFileHandle(fd, &err);
      if (!gf) {
        close(fd);
        unlink(part.c_str());
        fprintf(stderr, "quelt: QUELT_RECORD=%s: %s\n", p, GifErrorString(err));
        return false;
      }
      EGifSetGifVersion(gf, true);
    } else {
      partfd = fd;
    }
  }
  frames = written = 0;
  return true;
}

// Why libgif failed: the system's reason when the file did not take the bytes.
static const char *gifwhy(int err) {
  bool write = err == E_GIF_ERR_WRITE_FAILED || err == E_GIF_ERR_DISK_IS_FULL;
  return write && errno ? strerror(errno) : GifErrorString(err);
}

static void gifcheck(int rc) {
  if (rc == GIF_ERROR) writefail(target, gifwhy(gf->Error));
}

// The screen descriptor and the loop block, with the colours the DAC holds at the first frame.
static void gifstart() {
  errno = 0;
  gifmap = GifMakeMapObject(256, nullptr);
  for (int n = 0; n < 256; n++) gifmap->Colors[n] = {rgb[n][0], rgb[n][1], rgb[n][2]};
  gifcheck(EGifPutScreenDesc(gf, 320, 200, 8, 0, gifmap));
  static unsigned char app[] = "NETSCAPE2.0", loop[] = {1, 0, 0};
  gifcheck(EGifPutExtensionLeader(gf, APPLICATION_EXT_FUNC_CODE));
  gifcheck(EGifPutExtensionBlock(gf, 11, app));
  gifcheck(EGifPutExtensionBlock(gf, 3, loop));
  gifcheck(EGifPutExtensionTrailer(gf));
}

static void gifframe() {
  if (frames == 1) gifstart();
  errno = 0;
  GraphicsControlBlock gcb{};
  gcb.DelayTime = 2;
  gcb.TransparentColor = NO_TRANSPARENT_COLOR;
  GifByteType ext[4];
  size_t len = EGifGCBToExtension(&gcb, ext);
  gifcheck(EGifPutExtension(gf, GRAPHICS_EXT_FUNC_CODE, int(len), ext));
  ColorMapObject *local = nullptr;
  bool same = true;
  for (int n = 0; n < 256 && same; n++)
    same = !memcmp(&gifmap->Colors[n], rgb[n], 3);
  if (!same) {  // the colours changed during the run: this frame carries its own
    local = GifMakeMapObject(256, nullptr);
    for (int n = 0; n < 256; n++) local->Colors[n] = {rgb[n][0], rgb[n][1], rgb[n][2]};
  }
  int rc = EGifPutImageDesc(gf, 0, 0, 320, 200, false, local);
  GifFreeMapObject(local);
  gifcheck(rc);
  gifcheck(EGifPutLine(gf, last, 64000));
}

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
  png_set_IHDR(png, info, 320, 200, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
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
  if (ok && rename(tmp.c_str(), name) != 0) {
    why = strerror(errno);
    ok = false;
  }
  if (!ok) unlink(tmp.c_str());
  return ok;
}

// A numbered frame; when it cannot be written, the frames before it stay, and the line says so.
static void pngframe() {
  std::string name = framename(frames), why;
  if (!writepng(name.c_str(), last, rgb, why)) {
    if (frames == 1) writefail(name, why.c_str());
    if (frames == 2) devfail("cannot write %s: %s; the frame before it is kept, %s", name.c_str(), why.c_str(),
                             framename(1).c_str());
    devfail("cannot write %s: %s; the %llu frames before it are kept, %s to %s", name.c_str(), why.c_str(),
            (unsigned long long)(frames - 1), framename(1).c_str(), framename(frames - 1).c_str());
  }
  struct stat st;
  if (stat(name.c_str(), &st) == 0) written += uint64_t(st.st_size);
}

// Why the encoder failed, from what it printed: the system's reason when the file could not
// take the video (a full disk, a quota), else its first line, else how it ended.
static std::string ffmpegwhy(int status) {
  std::string said;  // its first 64 kB
  char buf[4096];
  for (ssize_t n; ffmpegsaid >= 0 && said.size() < 65536; said.append(buf, size_t(n)))
    if ((n = pread(ffmpegsaid, buf, sizeof buf, off_t(said.size()))) <= 0) break;
  size_t best = std::string::npos;
  std::string why;
  for (int e : {ENOSPC, EDQUOT, EFBIG, EIO, EROFS}) {  // the earliest ": reason" ending a line
    std::string tail = std::string(": ") + strerror(e) + "\n";
    size_t at = said.find(tail);
    if (at < best) {
      best = at;
      why = strerror(e);
    }
  }
  if (!why.empty()) return why;
  size_t first = said.find_first_not_of(" \n");
  if (first != std::string::npos) return "ffmpeg: " + said.substr(first, said.find('\n', first) - first);
  if (WIFSIGNALED(status)) return std::string("ffmpeg was stopped (") + strsignal(WTERMSIG(status)) + ")";
  if (WIFEXITED(status)) return "ffmpeg ended with status " + std::to_string(WEXITSTATUS(status));
  return "ffmpeg stopped taking frames";
}

// Ends the video encoder; true when it wrote a complete file (or none was begun, with no
// frame), else false with the reason in why.
static bool videoend(std::string &why) {
  if (ffmpeg < 0) return frames == 0;
  close(tofmpeg);
  tofmpeg = -1;
  int status = 0;
  while (waitpid(ffmpeg, &status, 0) < 0 && errno == EINTR) {}
  ffmpeg = -1;
  bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!ok) why = ffmpegwhy(status);
  char buf[4096];  // a whole video, but the encoder had something to say: passed on as it is
  for (ssize_t n, at = 0; ok && ffmpegsaid >= 0 && (n = pread(ffmpegsaid, buf, sizeof buf, at)) > 0; at += n)
    if (write(2, buf, size_t(n)) != n) break;
  if (ffmpegsaid >= 0) close(ffmpegsaid);
  ffmpegsaid = -1;
  return ok;
}

static void videostart() {
  int fds[2];
  if (pipe(fds) != 0) writefail(target, strerror(errno));
  // a file name, always: never a protocol (pipe:, http:) nor an option (-x)
  std::string out = "file:" + std::string(part[0] == '/' ? "" : "./") + part;
  const char *container = endswith(target, ".mp4") ? "mp4" : endswith(target, ".mkv") ? "matroska" : "webm";
  bool vp9 = endswith(target, ".webm");
  // 320 x 200 scaled 5 x 6 times by nearest pixel: 4:3 with every pixel the same size
  std::vector<const char *> args = {
      "ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pixel_format",
      "rgb24", "-video_size", "320x200", "-framerate", "125875/1796", "-i", "pipe:0", "-vf",
      "scale=1600:1200:flags=neighbor", "-pix_fmt", "yuv420p"};
  // vp9 at its fastest real-time setting, each frame's rows spread over the cores (4 tiles)
  static const char *const vp9args[] = {"-c:v", "libvpx-vp9", "-crf", "34", "-b:v", "0", "-deadline", "realtime",
                                        "-cpu-used", "8", "-row-mt", "1", "-tile-columns", "2"};
  static const char *const x264args[] = {"-c:v", "libx264", "-preset", "veryfast", "-crf", "26"};
  if (vp9)
    args.insert(args.end(), std::begin(vp9args), std::end(vp9args));
  else
    args.insert(args.end(), std::begin(x264args), std::end(x264args));
  args.push_back("-f");
  args.push_back(container);
  args.push_back(out.c_str());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
  // its messages are held, to be told in our one line when it fails; standard output stays the demo's own
  ffmpegsaid = memfd_create("ffmpeg", MFD_CLOEXEC);
  int says = ffmpegsaid >= 0 ? ffmpegsaid : 2;
  posix_spawn_file_actions_adddup2(&fa, says, 1);
  posix_spawn_file_actions_adddup2(&fa, says, 2);
  posix_spawn_file_actions_addclose(&fa, fds[1]);
  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  posix_spawnattr_setpgroup(&at, 0);  // Ctrl-C reaches us, and we close the video properly
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP);
  int rc = posix_spawn(&ffmpeg, ffmpegpath.c_str(), &fa, &at, const_cast<char **>(args.data()), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
  close(fds[0]);
  if (rc != 0) {
    close(fds[1]);
    if (ffmpegsaid >= 0) close(ffmpegsaid);
    ffmpegsaid = -1;
    ffmpeg = -1;
    writefail(target, ("ffmpeg does not start: " + std::string(strerror(rc))).c_str());
  }
  tofmpeg = fds[1];
  fcntl(tofmpeg, F_SETFD, FD_CLOEXEC);
}

static void videoframe() {
  if (frames == 1) videostart();
  static uint8_t out[64000 * 3];
  for (int k = 0; k < 64000; k++) memcpy(out + 3 * k, rgb[last[k]], 3);
  for (size_t done = 0; done < sizeof out;) {
    ssize_t n = write(tofmpeg, out + done, sizeof out - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string why;
      videoend(why);
      writefail(target, why.c_str());
    }
    done += size_t(n);
  }
}

void recframe() {
  frames++;
  palette24(rgb);
  memcpy(last, screen, sizeof last);
  if (what == gif) gifframe();
  else if (what == pngmany) pngframe();
  else if (what == video) videoframe();
}

void recend(bool keep) {
  bool ok = true;
  std::string why;
  if (what == gif && gf) {
    if (frames == 0) gifstart();  // a whole file, though it is not kept
    int err = 0;
    errno = 0;
    ok = EGifCloseFile(gf, &err) == GIF_OK;
    if (!ok) why = gifwhy(err);
    gf = nullptr;
    GifFreeMapObject(gifmap);
    gifmap = nullptr;
  } else if (what == pngone && partfd >= 0) {
    if (keep && frames) ok = pngto(partfd, last, rgb, why);
    else close(partfd);
    partfd = -1;
  } else if (what == video) {
    ok = videoend(why);
    if (partfd >= 0) close(partfd);
    partfd = -1;
  }
  bool made = what != pngmany && frames;
  if (keep && ok && made && rename(part.c_str(), target.c_str()) != 0) {
    why = strerror(errno);
    ok = false;
  }
  if (!part.empty() && !(keep && ok && made)) unlink(part.c_str());
  part.clear();
  if (keep && !ok) {
    fprintf(stderr, "quelt: cannot write %s: %s; nothing was recorded\n", target.c_str(), why.c_str());
    exit(2);
  }
  if (keep && !frames)
    fprintf(stderr, "quelt: no frame was drawn, so nothing was recorded to %s\n", target.c_str());
  struct stat st;
  if (keep && what == pngmany && frames && lstat(framename(frames + 1).c_str(), &st) == 0)
    fprintf(stderr, "quelt: %s and the files after it are from an earlier run; this run wrote %s to %s\n",
            framename(frames + 1).c_str(), framename(1).c_str(), framename(frames).c_str());
}

// What a recording that ends now keeps, said after it has been finished.
std::string reckept() {
  if (!frames) return "";
  char s[600];
  unsigned long long n = frames;
  if (what == pngmany)
    snprintf(s, sizeof s, "kept the %llu frames recorded so far, %s to %s", n, framename(1).c_str(),
             framename(frames).c_str());
  else if (what == pngone)
    snprintf(s, sizeof s, "kept the last of the %llu frames recorded so far in %s", n, target.c_str());
  else
    snprintf(s, sizeof s, "kept the %llu frames recorded so far in %s", n, target.c_str());
  return s;
}

// Where a recording stopped before it was finished leaves what it wrote.
std::string recleft() {
  if (what == pngmany) return "the frames written so far are kept as they are";
  return "what was written of " + target + " is left in " + part;
}

// Bytes written so far (-1: nothing is written until the end).
int64_t recsize() {
  if (what == pngmany) return int64_t(written);
  if (what == pngone) return -1;
  struct stat st;
  return stat(part.c_str(), &st) == 0 ? st.st_size : 0;
}

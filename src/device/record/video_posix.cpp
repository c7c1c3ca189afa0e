// video_posix.cpp - recording a video through ffmpeg on a POSIX system: the frames as raw RGB
// on a pipe to it, started in its own process group, its messages held in memory.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "kinds.h"

extern char **environ;

static std::string ffmpegpath;  // the encoder as found on PATH
static pid_t ffmpeg = -1;       // the video encoder and the pipe to it
static int tofmpeg = -1;
static int ffmpegsaid = -1;  // what the encoder printed, held in memory (-1: it goes to stderr)

static bool endswith(const std::string &s, const char *tail) {
  size_t n = strlen(tail);
  return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, tail) == 0;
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
static bool finishencoder(std::string &why) {
  if (ffmpeg < 0) return rec.frames == 0;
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
  if (pipe(fds) != 0) writefail(rec.target, strerror(errno));
  // a file name, always: never a protocol (pipe:, http:) nor an option (-x)
  std::string out = "file:" + std::string(rec.part[0] == '/' ? "" : "./") + rec.part;
  const char *container = endswith(rec.target, ".mp4") ? "mp4" : endswith(rec.target, ".mkv") ? "matroska" : "webm";
  bool vp9 = endswith(rec.target, ".webm");
  // 320 x 200 scaled 5 x 6 times by nearest pixel: 4:3 with every pixel the same size; the
  // colours made limited-range YUV by the BT.709 matrix and tagged so, with BT.709's primaries
  // (sRGB's too) and transfer: players that read the tags and those that guess agree
  std::vector<const char *> args = {
      "ffmpeg",
      "-hide_banner",
      "-loglevel",
      "error",
      "-y",
      "-f",
      "rawvideo",
      "-pixel_format",
      "rgb24",
      "-video_size",
      "320x200",
      "-framerate",
      "125875/1796",
      "-i",
      "pipe:0",
      "-vf",
      "scale=1600:1200:flags=neighbor:out_color_matrix=bt709:out_range=tv,format=yuv420p",
      "-colorspace",
      "bt709",
      "-color_primaries",
      "bt709",
      "-color_trc",
      "bt709",
      "-color_range",
      "tv"};
  // vp9 at its fastest real-time setting, each frame's rows spread over the cores (4 tiles)
  static const char *const vp9args[] = {
      "-c:v",      "libvpx-vp9", "-crf",    "34", "-b:v",          "0", "-deadline", "realtime",
      "-cpu-used", "8",          "-row-mt", "1",  "-tile-columns", "2"};
  static const char *const x264args[] = {"-c:v", "libx264", "-preset", "veryfast", "-crf", "26"};
  if (vp9) args.insert(args.end(), std::begin(vp9args), std::end(vp9args));
  else args.insert(args.end(), std::begin(x264args), std::end(x264args));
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
    writefail(rec.target, ("ffmpeg does not start: " + std::string(strerror(rc))).c_str());
  }
  tofmpeg = fds[1];
  fcntl(tofmpeg, F_SETFD, FD_CLOEXEC);
}

static void videoframe() {
  if (rec.frames == 1) videostart();
  static uint8_t out[64000 * 3];
  for (int k = 0; k < 64000; k++) memcpy(out + 3 * k, rec.rgb[rec.last[k]], 3);
  for (size_t done = 0; done < sizeof out;) {
    ssize_t n = write(tofmpeg, out + done, sizeof out - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string why;
      finishencoder(why);
      writefail(rec.target, why.c_str());
    }
    done += size_t(n);
  }
}

static void videocheck(const char *setting) {
  if ((ffmpegpath = onpath("ffmpeg")).empty())
    devfail("QUELT_RECORD=%s: recording video needs ffmpeg, which is not installed "
            "(sudo apt-get install ffmpeg), or record a GIF or PNG frames instead",
            setting);
}

static void videobegin(int fd) { rec.partfd = fd; }

static bool videoend(bool, std::string &why) {
  bool ok = finishencoder(why);
  if (rec.partfd >= 0) close(rec.partfd);
  rec.partfd = -1;
  return ok;
}

static const char *const videoendings[] = {".mp4", ".mkv", ".webm", nullptr};
const recordkind videokind = {
    .endings = videoendings, .check = videocheck, .begin = videobegin, .frame = videoframe, .end = videoend};

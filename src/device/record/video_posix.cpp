// video_posix.cpp - recording a video through ffmpeg on a POSIX system: the frames as raw RGB
// on a pipe to it, started in its own process group, its messages held in memory.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "kinds.h"
#include "video.h"

extern char **environ;

static std::string ffmpegpath;  // the encoder as found on PATH
static pid_t ffmpeg = -1;       // the video encoder and the pipe to it
static int tofmpeg = -1;
static int ffmpegsaid = -1;  // what the encoder printed, held in memory (-1: it goes to stderr)

// Why the encoder failed: what it printed (its first 64 kB), else how it ended.
static std::string ffmpegwhy(int status) {
  std::string said;
  char buf[4096];
  for (ssize_t n; ffmpegsaid >= 0 && said.size() < 65536; said.append(buf, size_t(n)))
    if ((n = pread(ffmpegsaid, buf, sizeof buf, off_t(said.size()))) <= 0) break;
  std::string why = ffmpegreason(said);
  if (!why.empty()) return why;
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
  std::vector<std::string> words = ffmpegargs(rec.part[0] == '/');
  std::vector<char *> args(words.size() + 1, nullptr);
  for (size_t k = 0; k < words.size(); k++) args[k] = words[k].data();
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
  int rc = posix_spawn(&ffmpeg, ffmpegpath.c_str(), &fa, &at, args.data(), environ);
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
  const uint8_t *out = videorgb();
  for (size_t done = 0; done < videorgbsize;) {
    ssize_t n = write(tofmpeg, out + done, videorgbsize - done);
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

// record_test.cpp - recordings under faults: signals, a closed stderr, odd names, full disks.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "device/record/record.h"
#include "run.h"

#include <gtest/gtest.h>

static const std::string quelt = program(QUELT_BIN);
static const std::string credit = "quelt - a turning, zooming, rippling picture. Thanks for watching.\n";
static const std::string notice = "quelt: no quelt.bmp in this folder; showing the built-in picture\n";
using namespace std::chrono_literals;

// Polls until done() holds, for at most 20 s; false when it never did.
static bool waitfor(const std::function<bool()> &done) {
  for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

static bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A file being written in the folder has frames in it.
static bool writing(const folder &dir) {
  for (auto &n : dir.names()) {
    struct stat st;
    if (n.ends_with(".part") && stat((dir / n).c_str(), &st) == 0 && st.st_size > 0) return true;
  }
  return false;
}

// The size of the file being written in the folder (-1: there is none).
static off_t partsize(const folder &dir) {
  struct stat st;
  for (auto &n : dir.names())
    if (n.ends_with(".part") && stat((dir / n).c_str(), &st) == 0) return st.st_size;
  return -1;
}

// The signal has reached the program: it is no longer pending there.
static bool delivered(pid_t pid, int sig) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  unsigned long long mask = 1ull << (sig - 1);
  bool seen = false;
  for (std::string line; std::getline(f, line);) {
    if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
      seen = true;
      if (std::stoull(line.substr(7), nullptr, 16) & mask) return false;
    }
  }
  return seen;
}

static bool wholegif(const std::string &path) {
  std::string why;
  auto gif = readgif(path, why);
  return !gif.empty() && why.empty();
}

// Stopped while recording: a whole file of the frames so far, then one line, and the signal's
// own end; also when standard error is a pipe nobody reads (no SIGPIPE, nothing lost).
TEST(Recording, KeptWhenStopped) {
  struct {
    int sig;
    bool closedpipe;
  } cases[] = {{SIGTERM, false}, {SIGINT, false}, {SIGINT, true}, {SIGTERM, true}, {SIGHUP, true}};
  for (auto &c : cases) {
    folder dir;
    int keys[2], err[2];
    ASSERT_EQ(pipe(keys), 0);  // a keyboard nobody types on
    ASSERT_EQ(pipe(err), 0);
    close(err[0]);
    std::string fd = std::to_string(err[1]);
    std::vector<std::string> env = {"QUELT_DISPLAY=none", "QUELT_RECORD=stop.gif"};
    pid_t pid = c.closedpipe ? start("/bin/sh", dir, env, keys[0], dir.path + ".out", dir.path + ".err",
                                     {"-c", "exec " + emulated() + quelt + " 2>&" + fd + " " + fd + ">&-"})
                             : start(quelt, dir, env, keys[0], dir.path + ".out", dir.path + ".err");
    close(keys[0]);
    close(err[1]);
    EXPECT_TRUE(waitfor([&] { return writing(dir); }));
    kill(pid, c.sig);
    auto r = finish(pid, dir.path + ".out", dir.path + ".err");
    close(keys[1]);
    EXPECT_EQ(r.signal, c.sig) << strsignal(r.signal);
    EXPECT_EQ(r.out, "");
    if (!c.closedpipe) {
      std::string last = r.err.substr(notice.size());
      std::string says = std::string("quelt: stopped (") + strsignal(c.sig) + "); kept the ";
      EXPECT_EQ(last.rfind(says, 0), 0u) << r.err;
      EXPECT_TRUE(last.ends_with(" frames recorded so far in stop.gif\n")) << r.err;
    }
    EXPECT_EQ(dir.names(), std::vector<std::string>{"stop.gif"});
    EXPECT_TRUE(wholegif(dir / "stop.gif"));
  }
}

// A signal ignored when the run began (nohup, a shell's background job) stays ignored: the
// recording goes on, and another signal still ends it and keeps it.
TEST(Recording, IgnoredSignalsStayIgnored) {
  struct {
    const char *trap;
    int sig;
  } cases[] = {{"HUP", SIGHUP}, {"INT", SIGINT}, {"QUIT", SIGQUIT}, {"INT TERM", SIGTERM}};
  for (auto &c : cases) {
    folder dir;
    int keys[2];
    ASSERT_EQ(pipe(keys), 0);  // a keyboard nobody types on
    pid_t pid = start(
        "/bin/sh", dir, {"QUELT_DISPLAY=none", "QUELT_RECORD=on.gif"}, keys[0], dir.path + ".out", dir.path + ".err",
        {"-c", std::string("trap '' ") + c.trap + "; exec " + emulated() + "\"$0\"", quelt});
    close(keys[0]);
    EXPECT_TRUE(waitfor([&] { return writing(dir); })) << c.trap;
    kill(pid, c.sig);
    EXPECT_TRUE(waitfor([&] { return delivered(pid, c.sig); })) << c.trap;
    auto size = [&] { return partsize(dir); };
    off_t then = size();
    EXPECT_TRUE(waitfor([&] { return size() > then + 100000; })) << c.trap << ": the recording went no further";
    int end = c.sig == SIGTERM ? SIGHUP : SIGTERM;
    kill(pid, end);
    auto r = finish(pid, dir.path + ".out", dir.path + ".err");
    close(keys[1]);
    EXPECT_EQ(r.signal, end) << c.trap << ": " << strsignal(r.signal);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"on.gif"}) << c.trap;
    EXPECT_TRUE(wholegif(dir / "on.gif")) << c.trap;
  }
}

// A stand-in for ffmpeg on PATH: a script with this body, its output file in $out.
static void encoder(const folder &bin, const std::string &body) {
  std::ofstream(bin / "ffmpeg") << "#!/bin/sh\nfor a; do out=$a; done\nout=${out#file:}\n" << body;
  chmod((bin / "ffmpeg").c_str(), 0755);
}

// One that takes the frames into its file and then holds the finish until the test lets it
// go, so that signals can come while the video is being finished; finishing holds its pid,
// finished says it ended, and it ends by itself when its folder is gone.
static void slowencoder(const folder &bin) {
  encoder(bin,
          "cat > \"$out\"\n"
          "echo $$ > pid; mv pid finishing\n"
          "while [ ! -e go ]; do [ -e finishing ] || exit 1; sleep 0.01; done\n"
          ": > finished\n");
}

TEST(Recording, SignalsWhileTheVideoIsFinished) {
  struct {
    const char *frames;  // QUELT_FRAMES, or empty for a run stopped by stop
    int stop;            // the signal that stops a run with no end of its own
    int during;          // signals sent while it is finishing
    int ends;            // the signal the run ends by
    bool kept;           // v.mp4 is there, whole
    const char *says;    // in standard error
  } cases[] = {
      {"QUELT_FRAMES=3", 0, 1, SIGINT, true, ""},
      {"", SIGTERM, 1, SIGTERM, true, "quelt: stopped (Terminated); kept the "},
      {"QUELT_FRAMES=3", 0, 2, SIGINT, false,
       "quelt: stopped before the recording was finished; what was written of v.mp4 is left in v.mp4."},
  };
  for (auto &c : cases) {
    folder dir, bin;
    slowencoder(bin);
    int keys[2];
    ASSERT_EQ(pipe(keys), 0);
    std::vector<std::string> env = {"QUELT_DISPLAY=none", "QUELT_RECORD=v.mp4", "PATH=" + bin.path + ":/usr/bin:/bin"};
    if (*c.frames) env.push_back(c.frames);
    pid_t pid = start(quelt, dir, env, keys[0], dir.path + ".out", dir.path + ".err");
    close(keys[0]);
    if (c.stop) {
      EXPECT_TRUE(waitfor([&] { return writing(dir); }));
      kill(pid, c.stop);
    }
    EXPECT_TRUE(waitfor([&] { return exists(dir / "finishing"); })) << c.says;
    pid_t encoding = atoi(slurp(dir / "finishing").c_str());
    for (int k = 0; k < c.during; k++) {
      kill(pid, SIGINT);
      EXPECT_TRUE(waitfor([&] { return delivered(pid, SIGINT); }));
    }
    std::ofstream(dir / "go").close();
    auto r = finish(pid, dir.path + ".out", dir.path + ".err");
    close(keys[1]);
    // the encoder finishes on its own, also when the run did not wait for it
    EXPECT_TRUE(waitfor([&] { return exists(dir / "finished"); })) << c.says;
    if (!exists(dir / "finished") && encoding > 1) kill(-encoding, SIGKILL);
    EXPECT_EQ(r.signal, c.ends) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(exists(dir / "v.mp4"), c.kept) << c.says;
    size_t parts = 0;
    for (auto &n : dir.names()) parts += n.ends_with(".part");
    if (!c.kept) {  // what is said to be left there is there, with the frames in it
      size_t at = r.err.find("left in ");
      ASSERT_NE(at, std::string::npos);
      std::string left = r.err.substr(at + 8, r.err.find('\n', at) - at - 8);
      EXPECT_EQ(slurp(dir / left).size(), 3u * 64000 * 3) << left;
    } else {
      EXPECT_EQ(parts, 0u);
    }
  }
}

// A frame as the stand-ins take it: 320 x 200 pixels, red, green and blue.
constexpr size_t rawframe = 64000 * 3;

// A stand-in slower than the animation: two frames at a time, a tenth of a second apart
// (about 20 frames a second where the run makes 70), until the test lets it go (a file go in
// the run's folder); then the rest at once.
static void slowreader(const folder &bin) {
  encoder(
      bin,
      ": > \"$out\"\n"
      "while [ ! -e go ]; do\n"
      "  n=$(head -c 384000 | tee -a \"$out\" | wc -c)\n"
      "  [ \"$n\" -gt 0 ] || exit 0\n"
      "  sleep 0.1\n"
      "done\n"
      "cat >> \"$out\"\n");
}

// Reads what the pty has, for at most 10 ms.
static void readsome(int fd, std::string &seen) {
  pollfd p{fd, POLLIN, 0};
  char buf[4096];
  ssize_t n = poll(&p, 1, 10) > 0 ? read(fd, buf, sizeof buf) : 0;
  if (n > 0) seen.append(buf, size_t(n));
}

static bool readuntil(int fd, std::string &seen, const std::string &want);

// The line of a recording that has fallen as far behind as it may.
static const std::string behind = "quelt: the recording has fallen 4096 frames (58.4 s) behind, as many as it "
                                  "holds in memory; the run waits for it from here";

// An encoder slower than the animation, as video on a busy machine: the run keeps the real
// pace all the same (its frames counted against the time, with room for a loaded machine),
// the progress line shows the writing catch up after the end, and every frame is written,
// when a key ends the run and when a signal does.
TEST(Recording, SlowEncoderKeepsThePace) {
  for (int sig : {0, SIGINT}) {
    folder dir, bin;
    slowreader(bin);
    auto t0 = std::chrono::steady_clock::now();
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {  // keys and the progress line on the terminal
      if (chdir(dir.path.c_str()) != 0) _exit(127);
      setenv("QUELT_DISPLAY", "none", 1);
      unsetenv("QUELT_FRAMES");
      setenv("QUELT_RECORD", "v.mp4", 1);
      setenv("PATH", (bin.path + ":/usr/bin:/bin").c_str(), 1);
      execprogram(quelt);
      _exit(127);
    }
    std::string seen;
    EXPECT_TRUE(waitfor([&] {
      readsome(master, seen);
      return partsize(dir) >= off_t(40 * rawframe);
    })) << seen;
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (sig) {
      kill(pid, sig);
    } else {
      ASSERT_EQ(write(master, "x", 1), 1);  // a key
    }
    EXPECT_TRUE(waitfor([&] {  // a progress line of the writing after the end: "frame W of N"
      readsome(master, seen);
      return seen.find(" of ") != std::string::npos;
    })) << seen;
    std::ofstream(dir / "go").close();
    readuntil(master, seen, "");
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    EXPECT_EQ(sig ? WIFSIGNALED(status) && WTERMSIG(status) == sig : WIFEXITED(status) && WEXITSTATUS(status) == 0,
              true)
        << sig << ": " << seen;
    ASSERT_EQ(dir.names(), (std::vector<std::string>{"go", "v.mp4"}));
    struct stat st;
    ASSERT_EQ(stat((dir / "v.mp4").c_str(), &st), 0);
    EXPECT_EQ(size_t(st.st_size) % rawframe, 0u);
    size_t frames = size_t(st.st_size) / rawframe;
    double pace = 125875.0 / 1796;
    EXPECT_GE(double(frames), 0.7 * pace * elapsed) << sig << ": " << elapsed << " s";
    EXPECT_LE(double(frames), pace * elapsed + 3) << sig << ": " << elapsed << " s";
    size_t drain = 0;  // progress lines after the end, each of all the frames captured
    for (size_t at = 0; (at = seen.find("\rquelt: recording frame ", at)) != std::string::npos; at++) {
      unsigned long long written = 0, of = 0;
      if (sscanf(seen.c_str() + at, "\rquelt: recording frame %llu of %llu,", &written, &of) != 2) continue;
      drain++;
      EXPECT_EQ(of, frames) << seen.substr(at, 80);
      EXPECT_LE(written, of);
    }
    EXPECT_GT(drain, 0u) << seen;
    EXPECT_EQ(seen.find(behind), std::string::npos) << seen;
    size_t cleared = seen.rfind("\r\033[K");
    ASSERT_NE(cleared, std::string::npos);
    std::string last = sig ? "quelt: stopped (Interrupt); kept the " + std::to_string(frames) +
                                 " frames recorded so far in v.mp4\r\n"
                           : "quelt - a turning, zooming, rippling picture. Thanks for watching.\r\n";
    EXPECT_EQ(seen.substr(cleared + 4), last);
  }
}

// Frames faster than any encoder takes them (QUELT_FRAMES runs flat out), beside one that
// takes nothing until the queue is full: there one line says so, once, and the run waits;
// both files hold the same frames in the same order.
TEST(Recording, FullQueueSaysSoOnceAndKeepsEveryFrame) {
  folder fast, stalled, fastbin, stalledbin;
  encoder(fastbin, "cksum > \"$out\"\n");
  encoder(stalledbin, "while [ ! -e go ]; do sleep 0.01; done\ncksum > \"$out\"\n");
  auto begin = [](const folder &dir, const folder &bin) {
    return start(
        quelt, dir,
        {"QUELT_DISPLAY=none", "QUELT_FRAMES=4200", "QUELT_RECORD=v.mp4", "PATH=" + bin.path + ":/usr/bin:/bin"}, -1,
        dir.path + ".out", dir.path + ".err");
  };
  pid_t fastpid = begin(fast, fastbin), stalledpid = begin(stalled, stalledbin);
  EXPECT_TRUE(waitfor([&] { return slurp(stalled.path + ".err").find(behind) != std::string::npos; }))
      << slurp(stalled.path + ".err");
  std::ofstream(stalled / "go").close();
  auto f = finish(fastpid, fast.path + ".out", fast.path + ".err");
  auto s = finish(stalledpid, stalled.path + ".out", stalled.path + ".err");
  EXPECT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(s.out, credit);
  EXPECT_EQ(s.err, notice + behind + "\n");
  EXPECT_EQ(f.status, 0) << f.err;
  EXPECT_EQ(f.out, credit);
  EXPECT_TRUE(f.err == notice || f.err == notice + behind + "\n") << f.err;  // full or not, as fast as the machine
  std::string sum = slurp(stalled / "v.mp4");
  std::string bytes = std::to_string(4200 * rawframe);  // cksum: crc, bytes
  EXPECT_TRUE(sum.size() > bytes.size() + 1 && sum.ends_with(bytes + "\n") && sum[sum.size() - bytes.size() - 2] == ' ')
      << sum;
  EXPECT_EQ(sum, slurp(fast / "v.mp4"));
}

// No frame at all: nothing is recorded, one line says so, and the run ends normally (the
// encoder is never started).
TEST(Recording, NoFrameRecordsNothing) {
  for (const char *name : {"none.gif", "none.png", "n%03d.png", "none.mp4", "none.webm"}) {
    folder dir, bin;
    encoder(bin, ": > \"$out.started\"; exit 9\n");
    auto r = run(quelt, dir,
                 {"QUELT_DISPLAY=none", "QUELT_FRAMES=0", std::string("QUELT_RECORD=") + name,
                  "PATH=" + bin.path + ":/usr/bin:/bin"});
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(r.out, credit);
    EXPECT_EQ(r.err, notice + "quelt: no frame was drawn, so nothing was recorded to " + name + "\n");
    EXPECT_TRUE(dir.names().empty()) << name;
  }
}

// An encoder that fails says why in our one line: the file system's reason it gives, else
// its first line, else how it ended; nothing is left. One that succeeds is heard as it spoke.
TEST(Recording, EncoderFailuresSayWhy) {
  struct {
    const char *body;  // the stand-in's
    const char *why;   // the cause in the line; null: the video is made
  } cases[] = {
      {"echo \"Unknown encoder 'libx264'\" >&2; exit 1\n", "ffmpeg: Unknown encoder 'libx264'"},
      {"echo '[libx264] no such preset' >&2; echo 'Error initializing output stream: Invalid argument' >&2; exit 1\n",
       "ffmpeg: [libx264] no such preset"},
      {"kill -KILL $$\n", "ffmpeg was stopped (Killed)"},
      {"exit 3\n", "ffmpeg ended with status 3"},
      {"cat > \"$out\"; echo \"Error writing trailer of file:$out: Disk quota exceeded\" >&2; exit 1\n",
       "Disk quota exceeded"},
      {"cat > \"$out\"; echo 'a note' >&2\n", nullptr},
  };
  for (auto &c : cases) {
    folder dir, bin;
    encoder(bin, c.body);
    auto r = run(
        quelt, dir,
        {"QUELT_DISPLAY=none", "QUELT_FRAMES=30", "QUELT_RECORD=v.mkv", "PATH=" + bin.path + ":/usr/bin:/bin"});
    if (c.why) {
      EXPECT_EQ(r.status, 2) << c.why;
      EXPECT_EQ(r.err, notice + "quelt: cannot write v.mkv: " + c.why + "; nothing was recorded\n");
      EXPECT_TRUE(dir.names().empty()) << c.why;
    } else {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, notice + "a note\n");
      EXPECT_EQ(dir.names(), std::vector<std::string>{"v.mkv"});
    }
  }
}

// A small file system mounted over the folder, with these options (root only; up is false
// where it cannot be mounted, and tests skip what needs it).
struct smalldisk {
  const folder &dir;
  bool up = false;
  smalldisk(const folder &d, const char *options) : dir(d) {
    if (options) up = mount("tmpfs", d.path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) == 0;
  }
  ~smalldisk() {
    if (up) umount2(dir.path.c_str(), MNT_DETACH);
  }
};

// What is refused before a frame is made: status 2, one line, nothing written.
TEST(Recording, TargetsRefusedAtStart) {
  std::string longname = std::string(300, 'n') + ".gif";
  std::string toolong = "quelt: QUELT_RECORD=" + longname + ": File name too long\n";
  struct {
    const char *record;
    const char *folder;  // made in the run's folder first
    bool ownpath;        // PATH is the run's folder only
    const char *says;
    const char *disk = nullptr;  // the folder is a small disk mounted with these options
  } cases[] = {
      {longname.c_str(), nullptr, false, toolong.c_str()},
      {"run.gif", nullptr, false, "quelt: QUELT_RECORD=run.gif: cannot create a file in .: No space left on device\n",
       "size=100k,nr_inodes=1"},
      {"isdir.gif", "isdir.gif", false,
       "quelt: QUELT_RECORD=isdir.gif: isdir.gif is a folder; name a file to record to\n"},
      {"last.png", "last.png", false, "quelt: QUELT_RECORD=last.png: last.png is a folder; name a file to record to\n"},
      {"d%04d.png", "d0001.png", false,
       "quelt: QUELT_RECORD=d%04d.png: d0001.png is a folder; name a file to record to\n"},
      {"v.mp4", "ffmpeg", true, "quelt: QUELT_RECORD=v.mp4: recording video needs ffmpeg, which is not installed"},
  };
  for (auto &c : cases) {
    folder dir;
    smalldisk disk(dir, c.disk);
    if (c.disk && !disk.up) {
      std::cout << "skipped " << c.says << "(no small disk can be mounted here)\n";
      continue;
    }
    if (c.folder) {
      ASSERT_EQ(mkdir((dir / c.folder).c_str(), 0755), 0);
    }
    std::vector<std::string> env = {"QUELT_DISPLAY=none", "QUELT_FRAMES=3000", std::string("QUELT_RECORD=") + c.record};
    if (c.ownpath) env.push_back("PATH=" + dir.path);
    auto r = run(quelt, dir, env);
    EXPECT_EQ(r.status, 2) << c.says;
    EXPECT_EQ(r.err.rfind(c.says, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.names(), c.folder ? std::vector<std::string>{c.folder} : std::vector<std::string>{});
  }
}

// What is already there under the names a recording uses is never written through.
TEST(Recording, NeverWritesThroughWhatIsThere) {
  struct {
    const char *record;  // QUELT_RECORD
    const char *file;    // the file it makes (a GIF or a PNG)
    const char *name;    // made before the run
    const char *points;  // a link to the victim, or a file when null
  } cases[] = {
      {"x.gif", "x.gif", "x.gif.part", "victim"},  // the partial name of an older version of this program
      {"x.gif", "x.gif", "x.gif", "victim"},       // the target itself: the link is replaced, not followed
      {"x.gif", "x.gif", "x.gif.part", nullptr},   // an earlier run's leftover stays as it is
      {"last.png", "last.png", "last.png.part", "victim"},
      {"s%d.png", "s1.png", "s1.png.part", "victim"},
      {"s%d.png", "s1.png", "s1.png", "victim"},
  };
  mode_t was = umask(022);
  for (auto &c : cases) {
    folder dir;
    std::ofstream(dir / "victim") << "victim";
    if (c.points) {
      ASSERT_EQ(symlink(c.points, (dir / c.name).c_str()), 0);
    } else {
      std::ofstream(dir / c.name) << "leftover";
    }
    auto r = run(quelt, dir, {"QUELT_DISPLAY=none", "QUELT_FRAMES=1", std::string("QUELT_RECORD=") + c.record});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(dir / "victim"), "victim") << c.name;
    struct stat st;
    ASSERT_EQ(lstat((dir / c.file).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name;
    EXPECT_EQ(st.st_mode & 0777, 0644u) << c.name;  // a new file's permissions, as the umask says
    if (std::string(c.file).ends_with(".gif")) {
      EXPECT_TRUE(wholegif(dir / c.file)) << c.name;
    } else {
      EXPECT_FALSE(readpng(dir / c.file).pixels.empty()) << c.name;
    }
    bool apart = strcmp(c.name, c.file) != 0;
    if (apart) {  // the partial name that was there is as it was
      ASSERT_EQ(lstat((dir / c.name).c_str(), &st), 0);
      EXPECT_EQ(S_ISLNK(st.st_mode), c.points != nullptr);
      if (!c.points) {
        EXPECT_EQ(slurp(dir / c.name), "leftover");
      }
    }
    EXPECT_EQ(dir.names().size(), apart ? 3u : 2u) << c.name;
  }
  umask(was);
}

// A PNG written in-process (as the window's PrintScreen writes one, with no recording open):
// the permissions a new file gets, and nothing left beside it.
TEST(Recording, PngOnItsOwnHasANewFilesPermissions) {
  folder dir;
  uint8_t pixels[64000] = {}, colours[256][3] = {};
  std::string why;
  mode_t was = umask(027);
  bool ok = writepng((dir / "one.png").c_str(), pixels, colours, why);
  umask(was);
  ASSERT_TRUE(ok) << why;
  struct stat st;
  ASSERT_EQ(stat((dir / "one.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"one.png"});
  EXPECT_FALSE(writepng((dir / "no/such.png").c_str(), pixels, colours, why));
  EXPECT_EQ(why, "No such file or directory");
}

// A write that fails: one line with the cause and what is kept; nothing half written.
TEST(Recording, WriteFailuresSayWhatIsKept) {
  struct {
    const char *record;
    const char *folder;  // made first: a frame's name taken by a folder
    bool full;           // on a disk too small for the run
    const char *says;    // the line; %n stands for the frames kept
  } cases[] = {
      {"d%04d.png", "d0002.png", false,
       "quelt: cannot write d0002.png: Is a directory; the frame before it is kept, d0001.png\n"},
      {"run.gif", nullptr, true, "quelt: cannot write run.gif: No space left on device; nothing was recorded\n"},
      {"f%03d.png", nullptr, true,
       "quelt: cannot write f%next.png: No space left on device; the %n frames before it are kept, f001.png to f%last.png\n"},
      {"run.mp4", nullptr, true, "quelt: cannot write run.mp4: No space left on device; nothing was recorded\n"},
      {"run.webm", nullptr, true, "quelt: cannot write run.webm: No space left on device; nothing was recorded\n"},
  };
  bool ffmpeg = system("command -v ffmpeg >/dev/null 2>&1") == 0;
  for (auto &c : cases) {
    folder dir;
    smalldisk disk(dir, c.full ? "size=150k" : nullptr);
    if (c.full && !disk.up) {
      std::cout << "skipped " << c.record << ": no small disk can be mounted here\n";
      continue;
    }
    bool video = !std::string(c.record).ends_with("png") && !std::string(c.record).ends_with("gif");
    if (video && !ffmpeg) {
      std::cout << "skipped " << c.record << ": ffmpeg is not installed\n";
      continue;
    }
    if (c.folder) {
      ASSERT_EQ(mkdir((dir / c.folder).c_str(), 0755), 0);
    }
    auto r = run(quelt, dir, {"QUELT_DISPLAY=none", "QUELT_FRAMES=30", std::string("QUELT_RECORD=") + c.record});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    std::vector<std::string> names = dir.names(), pngs;
    for (auto &n : names) {
      EXPECT_FALSE(n.ends_with(".part")) << n;
      if (n.ends_with(".png") && (!c.folder || n != c.folder)) pngs.push_back(n);
    }
    std::string says = c.says;
    auto put = [&](const char *key, size_t n, bool padded) {
      char num[24];
      snprintf(num, sizeof num, padded ? "%03zu" : "%zu", n);
      if (size_t at = says.find(key); at != std::string::npos) says.replace(at, strlen(key), num);
    };
    put("%next", pngs.size() + 1, true);
    put("%last", pngs.size(), true);
    put("%n", pngs.size(), false);
    EXPECT_EQ(r.err, notice + says);
    if (!strncmp(c.record, "run.", 4)) {
      EXPECT_TRUE(names.empty()) << c.record;
    }
    if (!strcmp(c.record, "f%03d.png")) {
      EXPECT_GE(pngs.size(), 2u);
    }
    for (auto &n : pngs) EXPECT_FALSE(readpng(dir / n).pixels.empty()) << n;
  }
}

// Any name a file can have is recorded under that name: the longest one too, although its
// partial file's name has to be cut to fit; %% is a % in every name.
TEST(Recording, NamesAreTakenAsTheyAre) {
  std::string longest = std::string(251, 'n') + ".gif";
  struct {
    std::string record, file;
  } cases[] = {
      {longest, longest},      {"-x y:z.gif", "-x y:z.gif"}, {".gif", ".gif"},
      {"p%%q.gif", "p%q.gif"}, {"p%%q.png", "p%q.png"},      {"100%%.mkv", "100%.mkv"},
  };
  for (auto &c : cases) {
    folder dir, bin;
    encoder(bin, "cat > \"$out\"\n");
    auto r = run(
        quelt, dir,
        {"QUELT_DISPLAY=none", "QUELT_FRAMES=2", "QUELT_RECORD=" + c.record, "PATH=" + bin.path + ":/usr/bin:/bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.names(), std::vector<std::string>{c.file});
    if (c.file.ends_with(".gif")) {
      EXPECT_TRUE(wholegif(dir / c.file)) << c.file;
    }
    if (c.file.ends_with(".png")) {
      EXPECT_FALSE(readpng(dir / c.file).pixels.empty()) << c.file;
    }
  }
}

// Only where ffmpeg is installed: names that ffmpeg would read as a protocol or an option.
TEST(Recording, VideoNamesAreFileNames) {
  if (system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  for (const char *name : {"pipe:1.mkv", "http:v.mp4", "-x.mp4", "x:y.mp4", "file:z.webm"}) {
    folder dir;
    auto r = run(quelt, dir, {"QUELT_DISPLAY=none", "QUELT_FRAMES=3", std::string("QUELT_RECORD=") + name});
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(r.out, credit);
    EXPECT_EQ(r.err, notice) << name;
    EXPECT_EQ(dir.names(), std::vector<std::string>{name});
    struct stat st;
    EXPECT_TRUE(stat((dir / name).c_str(), &st) == 0 && st.st_size > 1000) << name;
  }
}

// A numbered series made again with fewer frames: the later files of the earlier run are
// left alone, and one line says where they start.
TEST(Recording, SeriesOverAnEarlierOne) {
  struct {
    const char *before, *now;
    size_t files;  // in the folder after both
    const char *says;
  } cases[] = {
      {"QUELT_FRAMES=5", "QUELT_FRAMES=3", 5,
       "quelt: s04.png and the files after it are from an earlier run; this run wrote s01.png to s03.png\n"},
      {"QUELT_FRAMES=3", "QUELT_FRAMES=5", 5, ""},
      {"QUELT_FRAMES=3", "QUELT_FRAMES=3", 3, ""},
  };
  for (auto &c : cases) {
    folder dir;
    run(quelt, dir, {"QUELT_DISPLAY=none", c.before, "QUELT_RECORD=s%02d.png"});
    auto r = run(quelt, dir, {"QUELT_DISPLAY=none", c.now, "QUELT_RECORD=s%02d.png"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, notice + c.says);
    EXPECT_EQ(dir.names().size(), c.files) << c.says;
  }
}

// Reads the pty until the text holds want, or it ends; false when want never came.
static bool readuntil(int fd, std::string &seen, const std::string &want) {
  for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
    if (!want.empty() && seen.find(want) != std::string::npos) return true;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return want.empty();
    seen.append(buf, size_t(n));
  }
  return false;
}

// Recording with standard error on a terminal: frames, seconds and size as it goes, and how
// to stop a run that has no end of its own.
TEST(Recording, ProgressOnATerminal) {
  struct {
    const char *frames;
    const char *first;  // the line before the progress ("": none)
    const char *line;   // a progress line as drawn
  } cases[] = {
      {"40", "", "\rquelt: recording frame 1 of 40, 0.0 s of animation, "},
      {"", "quelt: recording p.gif; any key or Ctrl-C stops it\r\n",
       "\rquelt: recording frame 1, 0.0 s of animation, "},
  };
  for (auto &c : cases) {
    folder dir;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
      if (chdir(dir.path.c_str()) != 0) _exit(127);
      setenv("QUELT_DISPLAY", "none", 1);
      if (*c.frames) setenv("QUELT_FRAMES", c.frames, 1);
      setenv("QUELT_RECORD", "p.gif", 1);
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      execprogram(quelt);
      _exit(127);
    }
    std::string seen;
    if (!*c.frames) {
      EXPECT_TRUE(readuntil(master, seen, " written\033[K")) << seen;
      kill(pid, SIGINT);
    }
    readuntil(master, seen, "");
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    EXPECT_EQ(seen.rfind(std::string(c.first) + notice.substr(0, notice.size() - 1), 0), 0u) << seen;
    EXPECT_NE(seen.find(c.line), std::string::npos) << seen;
    EXPECT_NE(seen.find(" kB written\033[K"), std::string::npos) << seen;
    size_t cleared = seen.rfind("\r\033[K");
    ASSERT_NE(cleared, std::string::npos);
    std::string last = seen.substr(cleared + 4);
    if (*c.frames) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_EQ(last, "quelt - a turning, zooming, rippling picture. Thanks for watching.\r\n");
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
      EXPECT_EQ(last.rfind("quelt: stopped (Interrupt); kept the ", 0), 0u) << last;
      EXPECT_TRUE(wholegif(dir / "p.gif"));
    }
  }
}

// qemu_test.cpp - QUELT.COM booted in QEMU with the least of DOS under it (tests/dos/boot.S):
// its frames counted against time, with QEMU's VGA as it comes (a retrace bit that flips at
// every read) and with its retrace as a VGA's. Skipped where qemu-system-i386 is not installed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "run.h"

namespace {

using clocktime = std::chrono::steady_clock::time_point;

// When a text first showed in a file that grows: after `before`, at or before `after`.
struct seen {
  clocktime before, after;
  bool yet = false;
};

// The boot floppy with QUELT_FRAMES=frames in its environment, in dir; false where it has none.
bool bootimage(const folder &dir, int frames) {
  std::string img = slurp(std::string(DOS_DIR) + "/BOOT.IMG");
  size_t env = img.find(std::string("QUELT_FRAMES=3\0\0", 16));
  std::string setting = "QUELT_FRAMES=" + std::to_string(frames);
  if (env >= 512 || img.compare(env + 14, setting.size() - 14 + 2, std::string(setting.size() - 14 + 2, '\0')))
    return false;
  img.replace(env, setting.size(), setting);  // the block ends with the zeros that follow
  FILE *f = fopen((dir / "BOOT.IMG").c_str(), "wb");
  bool ok = f && fwrite(img.data(), 1, img.size(), f) == img.size();
  return f && fclose(f) == 0 && ok;
}

// QUELT_FRAMES=N drawn on a VGA's retrace at 70.086 Hz take at least N - 1 refreshes of
// 1796 / 125875 s from the graphics mode to the text mode, and a machine that keeps up takes
// little more: QEMU's emulated CPU draws a frame in about a millisecond. With the retrace bit
// QEMU gives by default, QUELT.COM sees that it rises thousands of times a millisecond and
// paces itself by the PIT: the same rate. QEMU's own VGA retrace lasts two lines, which a
// host too busy to run QEMU in time misses, so it may lose frames; the PIT's cannot.
TEST(QEMU, FramesKeepTheRetracesPaceWithEitherRetraceBit) {
  std::string qemu = shell("command -v qemu-system-i386");
  if (qemu.empty()) GTEST_SKIP() << "qemu-system-i386 is not installed (scripts/setup installs qemu-system-x86)";
  qemu.erase(qemu.find_last_not_of('\n') + 1);
  const int frames = 140;
  const struct {
    const char *vga;  // QEMU's -vga
    double slowest;   // the fewest frames a second it may show on a loaded machine
  } cases[] = {{"std", 45}, {"std,retrace=precise", 20}};
  for (auto &c : cases) {
    SCOPED_TRACE(std::string("-vga ") + c.vga);
    folder dir;
    ASSERT_TRUE(bootimage(dir, frames)) << "no QUELT_FRAMES=3 in the boot sector with room after it";
    // QEMU's own emulated CPU; port 0xE9 to a file; the boot sector's shutdown (its first byte
    // to port 0x8900) ends QEMU
    std::string said = dir / "said";
    pid_t pid = start(
        qemu, dir, {}, -1, dir / "out", dir / "err",
        {"-nodefaults", "-display", "none", "-accel", "tcg", "-vga", c.vga, "-drive",
         "if=floppy,format=raw,file=" + dir / "BOOT.IMG", "-boot", "a", "-debugcon", "file:" + said, "-device",
         "isa-debug-exit,iobase=0x8900,iosize=1"});
    seen graphics, text;
    auto last = std::chrono::steady_clock::now();
    int status = 0;
    bool ended = false;
    for (auto end = last + std::chrono::seconds(60); !ended && last < end;) {
      ended = waitpid(pid, &status, WNOHANG) == pid;
      std::string got = slurp(said);
      auto now = std::chrono::steady_clock::now();
      for (auto [mark, when] : {std::pair{"<graphics>", &graphics}, std::pair{"<text>", &text}}) {
        if (!when->yet && got.find(mark) != std::string::npos) *when = {last, now, true};
      }
      last = now;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    std::string out = slurp(said);
    ASSERT_TRUE(ended) << "QEMU did not finish in a minute: " << out << slurp(dir / "err");
    EXPECT_NE(out.find("quelt - a turning, zooming, rippling picture. Thanks for watching.\r\nexit 0\n"),
              std::string::npos)
        << out << slurp(dir / "err");
    ASSERT_TRUE(graphics.yet && text.yet) << out;
    // the longest and the shortest time the frames can have taken, given when they were looked for
    double longest = std::chrono::duration<double>(text.after - graphics.before).count();
    double shortest = std::chrono::duration<double>(text.before - graphics.after).count();
    double fastest = (frames - 1) * 1796.0 / 125875;
    std::cout << "-vga " << c.vga << ": " << frames << " frames in " << shortest << " to " << longest << " s\n";
    EXPECT_GE(longest, fastest * 0.995)
        << frames << " frames, faster than the retraces come: " << frames / longest << " frames a second or more";
    EXPECT_LE(shortest, frames / c.slowest)
        << frames << " frames at " << frames / shortest << " frames a second or fewer";
  }
}

}  // namespace

// run.h - running the built program as a user would, and reading back what it recorded.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct result {
  int status = -1;  // exit status, or -1 when a signal ended it
  int signal = 0;   // the signal that ended it
  std::string out, err;
};

// A fresh, empty folder that is removed with the object.
struct folder {
  std::string path;
  folder();
  ~folder();
  std::string operator/(const std::string &name) const { return path + "/" + name; }
  std::vector<std::string> names() const;  // what is in it, sorted
};

// The program under test: the build's own (given as built), or the one TEST_QUELT names (its
// allocation-failing twin: TEST_QUELT_NOMEM), such as a cross build's, which runs under the
// command TEST_EMULATOR names before it (words at spaces: "/usr/bin/qemu-aarch64-static -L DIR").
std::string program(const std::string &built);
std::string nomemprogram(const std::string &built);
// What runs bin: the emulator's words before it for a program under test, bin alone otherwise.
std::vector<std::string> command(const std::string &bin);
// The same as the start of a shell command: the emulator's words quoted, each with a space
// after it; nothing natively.
std::string emulated();
// Replaces the calling process by bin, with no arguments, as command(bin) runs it.
[[noreturn]] void execprogram(const std::string &bin);

// Runs the program in the folder (under its emulator, where it has one), with only PATH, HOME and
// env in its environment, standard input from the file descriptor in (-1: /dev/null) and args
// after the program's name.
result run(const std::string &bin, const folder &dir, const std::vector<std::string> &env, int in = -1,
           const std::vector<std::string> &args = {});
// The same started in the background: its pid, for tests that signal it.
// Output goes to the files out and err.
pid_t start(const std::string &bin, const folder &dir, const std::vector<std::string> &env, int in,
            const std::string &out, const std::string &err, const std::vector<std::string> &args = {});
result finish(pid_t pid, const std::string &out, const std::string &err);

struct frame {
  std::vector<uint8_t> pixels;   // 320 x 200 palette indices
  std::vector<uint8_t> colours;  // 256 x red, green, blue
  int delay = 0;                 // GIF: centiseconds
};
// Every frame of a GIF, or nothing with why set when it cannot be read.
std::vector<frame> readgif(const std::string &path, std::string &why, int *loops = nullptr);
// An indexed PNG; pixels empty when it cannot be read.
frame readpng(const std::string &path, int *xppu = nullptr, int *yppu = nullptr);
std::string slurp(const std::string &path);
// An Xvfb of its own display number with one screen of this size and depth ("1280x1024x24"):
// ":N", and its pid in pid; empty when it cannot start.
std::string startx(const char *screen, pid_t &pid);

// A shell command's standard output.
std::string shell(const std::string &cmd);

// Asks done() every few milliseconds until it holds or limit has passed (it is asked once
// more then); whether it held.
bool waituntil(const std::function<bool()> &done, std::chrono::milliseconds limit = std::chrono::seconds(20));

// How many whole images the bytes of a GIF hold, of a file still being written as well.
int gifimages(const std::string &gif);

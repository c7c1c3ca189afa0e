// kinds.h - between the recorder's files: what a recording holds, and one row for each kind.
#pragma once
#include <cstdint>
#include <string>
#include <thread>

#include "record.h"

// The recording under way.
struct recording {
  std::string target;   // QUELT_RECORD as given, %% as %
  std::string part;     // where the file being written lives until it is complete
  int partfd = -1;      // open on part, for the kinds that write it with their own calls
  uint64_t frames = 0;  // frames given to the kind (the writer thread's while it runs)
  uint8_t rgb[256][3];  // the last such frame's colours widened to eight bits
  uint8_t last[64000];  // and the frame
};
extern recording rec;

// A kind of recording, by the endings of the names it takes. Every hook but frame may be null.
struct recordkind {
  const char *const *endings = nullptr;                // null-terminated, lower case: ".gif"
  bool numbered = false;                               // a name with a number: one file a frame (no part file)
  void (*check)(const char *setting) = nullptr;        // before anything is made: refuses what cannot work
  void (*begin)(int fd) = nullptr;                     // the part file is made, open on fd
  void (*frame)() = nullptr;                           // rec.frames has grown by one: rec.last and rec.rgb hold it
                                                       // (on the writer thread, the frames in order)
  bool (*end)(bool keep, std::string &why) = nullptr;  // finishes what it wrote; false with why
  std::string (*kept)() = nullptr;  // what a stopped run keeps, when not "the n frames ... in target"
  int64_t (*size)() = nullptr;      // bytes written so far, when not the part file's size
};
extern const recordkind gifkind, pngkind, pngserieskind, videokind;

// A frame that cannot be written: the run ends with this line (printf-style). The frame hook
// runs on the writer thread, which hands the line to the main thread to end the run with;
// anywhere else the run ends at once.
[[noreturn]] void framefail(const char *form, ...) __attribute__((format(printf, 1, 2)));
// The same for a file of which nothing is kept.
[[noreturn]] void writefail(const std::string &name, const char *why);
std::string framename(uint64_t n);  // a numbered recording's frame n

// files_posix.cpp, files_win32.cpp
int beside(const std::string &name, std::string &tmp);  // a new file to hold name until whole
int claimnew(const char *pattern, std::string &name);   // the first of pattern's names not taken
int createnew(const std::string &name);                 // a file made under a name no file had (-1: errno)
std::string onpath(const char *prog);                   // a program found on PATH ("": none)
std::string foldertrouble(const std::string &dir);      // why a recording cannot go there ("": it can)
bool isfolder(const std::string &path);
bool namefits(const std::string &dir, size_t len);          // a file name of len bytes fits there
int64_t filesize(const std::string &path);                  // -1 where there is no such file
bool exists(const std::string &path);                       // a file or link of that name is there
bool samefile(const std::string &a, const std::string &b);  // both names reach one file
// The whole file put under its name, over what was there (never a folder); false with errno set.
bool putinplace(const std::string &part, const std::string &name);
// A thread running body that takes none of the signals a run ends by (they stay the main
// thread's); false with errno set when none could be had.
bool quietthread(std::thread &t, void (*body)());

// run.cpp - running the built program from the outside, and decoding its recordings.
#include "run.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// An unset and an empty TEST_QUELT count the same: both fall back to the path the caller passes
// in.
std::string program(const std::string &built) {
  const char *p = getenv("TEST_QUELT");
  return p && *p ? p : built;
}

std::string nomemprogram(const std::string &built) {
  const char *p = getenv("TEST_QUELT_NOMEM");
  return p && *p ? p : built;
}

// The variable is read and split once, on the first call, so a later change to it has no effect.
// Words part at white space with no quoting, so "qemu-aarch64 -L DIR" gives three; unset gives an
// empty list, which means no emulator.
static const std::vector<std::string> &emulator() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> w;
    std::istringstream in(getenv("TEST_EMULATOR") ? getenv("TEST_EMULATOR") : "");
    for (std::string word; in >> word;) w.push_back(word);
    return w;
  }();
  return words;
}

std::vector<std::string> command(const std::string &bin) {
  std::vector<std::string> argv;
  const char *quelt = getenv("TEST_QUELT"), *nomem = getenv("TEST_QUELT_NOMEM");
  // Only a program named by one of the two variables gets the emulator in front. The match is on
  // the exact string, so the same file spelled another way is run directly.
  if ((quelt && bin == quelt) || (nomem && bin == nomem)) argv = emulator();
  argv.push_back(bin);
  return argv;
}

// Ready to stand before a program in a shell command: each word is quoted and followed by a space,
// and without an emulator the result is empty.
std::string emulated() {
  std::string words;
  for (auto &w : emulator()) words += "'" + w + "' ";
  return words;
}

void execprogram(const std::string &bin) {
  auto words = command(bin);
  // One slot more than there are words, left null, ends the list as execv needs. The pointers lead
  // into words, which must stay unchanged until the call.
  std::vector<char *> argv(words.size() + 1, nullptr);
  for (size_t k = 0; k < words.size(); k++) argv[k] = words[k].data();
  execv(argv[0], argv.data());
  // Reached only when execv fails. _exit skips the exit handlers and the flushing of stdio
  // buffers, which a forked child shares as copies with its parent.
  _exit(127);
}

folder::folder() {
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
  char t[] = "/tmp/quelt-e2e-XXXXXX";
  path = mkdtemp(t);
}

folder::~folder() {
  // With an error code remove_all reports failure through it and not by a filesystem exception,
  // which must not leave a destructor.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

std::vector<std::string> folder::names() const {
  std::vector<std::string> v;
  for (auto &e : std::filesystem::directory_iterator(path)) v.push_back(e.path().filename());
  // The directory is listed in no particular order; sorting lets a caller compare against a fixed
  // list.
  std::sort(v.begin(), v.end());
  return v;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string slurp(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream bytes;  // whole buffers at a time: a byte at a time is slow without the optimiser
  bytes << f.rdbuf();
  return bytes.str();
}

// The child gets a small environment built here, not the caller's whole one. The strings and
// pointer lists are made before the fork, leaving the child little but system calls before execve.
// The caller owns the returned pid and has to wait for it, as finish does.
pid_t start(const std::string &bin, const folder &dir, const std::vector<std::string> &env, int in,
            const std::string &out, const std::string &err, const std::vector<std::string> &args) {
  std::vector<std::string> vars = {
      std::string("PATH=") + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"),
      std::string("HOME=") + (getenv("HOME") ? getenv("HOME") : "/")};
  for (const char *keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
    if (getenv(keep)) vars.push_back(std::string(keep) + "=" + getenv(keep));
  for (auto &v : env) {  // later settings replace earlier ones
    // The name keeps its '=', so "HOME=" does not also match "HOMEDIR=x". Every entry therefore
    // needs one: without it the name is empty, which matches and removes all variables so far.
    auto name = v.substr(0, v.find('=') + 1);
    std::erase_if(vars, [&](const std::string &w) { return w.rfind(name, 0) == 0; });
    vars.push_back(v);
  }
  std::vector<std::string> words = command(bin);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> envp, argv;
  // Pointers are taken only now that vars and words have stopped growing, as growth could move the
  // strings.
  for (auto &v : vars) envp.push_back(const_cast<char *>(v.c_str()));
  for (auto &w : words) argv.push_back(w.data());
  envp.push_back(nullptr);
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();  // no controlling terminal: nothing of a test may draw on the one it runs in
    if (chdir(dir.path.c_str()) != 0) _exit(127);
    int null = open("/dev/null", O_RDONLY);
    dup2(in >= 0 ? in : null, 0);
    // Opened after the chdir, so a relative path would land in dir while finish looks for it from
    // the caller's directory; run passes absolute ones.
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// Waits for the end before reading, so the output is complete, then deletes both files. Only one
// of status and signal is set; a child whose chdir or exec failed shows status 127.
result finish(pid_t pid, const std::string &out, const std::string &err) {
  int status = 0;
  waitpid(pid, &status, 0);
  result r;
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  r.out = slurp(out);
  r.err = slurp(err);
  unlink(out.c_str());
  unlink(err.c_str());
  return r;
}

result run(const std::string &bin, const folder &dir, const std::vector<std::string> &env, int in,
           const std::vector<std::string> &args) {
  static int serial;
  // The process id keeps test programs running side by side apart, the serial number the runs
  // within one. The files lie outside dir, so they do not turn up in its names().
  std::string base = "/tmp/quelt-run-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
  pid_t pid = start(bin, dir, env, in, base + ".out", base + ".err", args);
  return finish(pid, base + ".out", base + ".err");
}

// On a failed open or decode the list is empty and why says what happened. loops may be null; it
// becomes -1 when a decoded file has no loop block.
std::vector<frame> readgif(const std::string &path, std::string &why, int *loops) {
  std::vector<frame> frames;
  int err = 0;
  GifFileType *g = DGifOpenFileName(path.c_str(), &err);
  if (!g) {
    why = GifErrorString(err);
    return frames;
  }
  if (DGifSlurp(g) != GIF_OK) {
    why = GifErrorString(g->Error);
    DGifCloseFile(g, &err);
    return frames;
  }
  if (loops) *loops = -1;
  for (int n = 0; n < g->ImageCount; n++) {
    SavedImage &im = g->SavedImages[n];
    frame f;
    f.pixels.assign(im.RasterBits, im.RasterBits + im.ImageDesc.Width * im.ImageDesc.Height);
    // An image's own colour table takes precedence over the one for the whole file.
    ColorMapObject *map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : g->SColorMap;
    for (int k = 0; k < 256 && map && k < map->ColorCount; k++)
      f.colours.insert(f.colours.end(), {map->Colors[k].Red, map->Colors[k].Green, map->Colors[k].Blue});
    GraphicsControlBlock gcb;
    if (DGifSavedExtensionToGCB(g, n, &gcb) == GIF_OK) f.delay = gcb.DelayTime;
    frames.push_back(std::move(f));
  }
  // the loop block comes before the first image, so it is kept with it
  int count = g->ImageCount ? g->SavedImages[0].ExtensionBlockCount : 0;
  ExtensionBlock *blocks = g->ImageCount ? g->SavedImages[0].ExtensionBlocks : nullptr;
  // The count sits in the block after the name, hence the n + 1. Its low byte comes first: bytes
  // 1, 0x2C, 0x01 give 300.
  for (int n = 0; loops && n + 1 < count; n++) {
    ExtensionBlock &e = blocks[n];
    if (e.Function == APPLICATION_EXT_FUNC_CODE && e.ByteCount == 11 && !memcmp(e.Bytes, "NETSCAPE2.0", 11) &&
        blocks[n + 1].ByteCount >= 3)
      *loops = blocks[n + 1].Bytes[1] | blocks[n + 1].Bytes[2] << 8;
  }
  if (g->ImageCount == 0 && !g->SColorMap) why = "no colours";
  DGifCloseFile(g, &err);
  return frames;
}

// Anything but a readable 320 by 200 picture with an 8-bit palette gives an empty frame and leaves
// xppu and yppu alone.
frame readpng(const std::string &path, int *xppu, int *yppu) {
  frame f;
  FILE *fp = fopen(path.c_str(), "rb");
  if (!fp) return f;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here, so this must be set before the reading calls
  // below.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(fp);
    return frame{};
  }
  png_init_io(png, fp);
  // No transformation: the pixels stay palette indices.
  png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  if (png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE && png_get_bit_depth(png, info) == 8 &&
      png_get_image_width(png, info) == 320 && png_get_image_height(png, info) == 200) {
    png_bytepp rows = png_get_rows(png, info);
    for (int y = 0; y < 200; y++) f.pixels.insert(f.pixels.end(), rows[y], rows[y] + 320);
    png_colorp plte;
    int count = 0;
    png_get_PLTE(png, info, &plte, &count);
    for (int k = 0; k < count; k++) f.colours.insert(f.colours.end(), {plte[k].red, plte[k].green, plte[k].blue});
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    png_get_pHYs(png, info, &x, &y, &unit);
    if (xppu) *xppu = int(x);
    if (yppu) *yppu = int(y);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  fclose(fp);
  return f;
}

std::string startx(const char *screen, pid_t &pid) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  pid = fork();
  if (pid == 0) {
    close(fds[0]);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0), dup2(null, 1), dup2(null, 2);
    std::string fd = std::to_string(fds[1]);
    // -noreset: the server stays as it is when its last client goes, so the next to connect
    // does not meet a reset under way, which refuses it
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp", "-noreset", nullptr);
    _exit(127);
  }
  // While the parent held this end open, the read below would never see the end of the pipe if the
  // server died before reporting.
  close(fds[1]);
  std::string number;  // the display number and a newline, once it is up
  char ch;
  while (read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
  close(fds[0]);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return "";
  return ":" + number;
}

std::string shell(const std::string &cmd) {
  std::string out;
  if (FILE *p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// A last check after the deadline catches a condition met during the final sleep, and makes a
// limit of zero still test once.
bool waituntil(const std::function<bool()> &done, std::chrono::milliseconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// Walks the block structure without decoding pixels, so a file cut short is still counted up to
// its last complete image.
int gifimages(const std::string &gif) {
  auto byte = [&](size_t at) { return at < gif.size() ? uint8_t(gif[at]) : 0; };
  // Takes the offset of a flags byte, not its value, and gives the colour table's size in bytes:
  // 0x87 gives 3 << 8 = 768, and a clear top bit gives 0.
  auto table = [&](size_t flags) { return byte(flags) & 0x80 ? size_t(3) << ((byte(flags) & 7) + 1) : 0; };
  // past a run of data sub-blocks and its empty one; false when the bytes end first
  auto blocks = [&](size_t &at) {
    while (at < gif.size()) {
      size_t n = byte(at);
      at += 1 + n;
      if (!n) return true;
    }
    return false;
  };
  if (gif.size() < 13) return 0;
  size_t at = 13 + table(10);  // the header, the screen descriptor and its colours
  int images = 0;
  while (at < gif.size()) {
    if (byte(at) == 0x21) {  // an extension: its label, then its sub-blocks
      at += 2;
      if (!blocks(at)) break;
    } else if (byte(at) == 0x2C) {  // an image: its descriptor, its colours, the LZW code size
      if (at + 10 > gif.size()) break;
      // Without its own colours an image's data starts 11 bytes on; with flags 0x87 it is 10 + 768
      // + 1 = 779.
      at += 10 + table(at + 9) + 1;
      if (!blocks(at) || at > gif.size()) break;
      images++;
    } else {
      break;  // the trailer
    }
  }
  return images;
}

// record.cpp - QUELT_RECORD: every frame drawn, to an animated GIF, PNG files or a video by
// ffmpeg, by the kinds' table. Each file is written under a unique ".part" name beside it,
// created afresh, and renamed over it when complete. The frames go through a queue to a
// thread of their own that writes them, so that the run keeps its pace whatever the writing
// costs.
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>

#include "../scale/scale.h"
#include "kinds.h"

recording rec;

// In the order their names are listed.
static const recordkind *const kinds[] = {&gifkind, &pngkind, &pngserieskind, &videokind};
static const recordkind *kind;  // the recording's

static std::string fmt;  // numbered names: the name before and after the number
static std::string fmtafter;
static int fmtwidth;  // digits of the number, zero-padded when fmtzero
static bool fmtzero;

// A frame's failure on its way out of the writer thread.
struct framefailure {
  std::string line;
};
static thread_local bool onwriter;  // this is the writer thread

void framefail(const char *form, ...) {
  char line[8192];
  va_list ap;
  va_start(ap, form);
  vsnprintf(line, sizeof line, form, ap);
  va_end(ap);
  if (onwriter) throw framefailure{line};
  devfail("%s", line);
}

void writefail(const std::string &name, const char *why) {
  framefail("cannot write %s: %s; nothing was recorded", name.c_str(), why);
}

// The frames on their way to the writer thread, each its pixels and its colours (64,768
// bytes). The bound, 4096 frames, is 58.4 s of animation in 265 MB at the most: an encoder at
// half the pace (a video on a busy machine) fills it only after about two minutes, one that
// keeps up holds a frame or two. Buffers are made as the queue grows, and kept for reuse.
struct heldframe {
  uint8_t pixels[64000];
  uint8_t rgb[256][3];
};
constexpr size_t bound = 4096;

struct writerstate {
  std::mutex lock;                       // over everything below but the thread
  std::condition_variable moved;         // a frame was queued or written, or the writer ended
  std::deque<heldframe *> queue, spare;  // the frames to write (the first being written); free buffers
  bool closing = false;                  // no frame comes after those queued
  bool abandon = false;                  // the writer stops after the frame it is writing
  bool done = false;                     // the writer has ended
  std::string failed;                    // the line a frame failed with, not yet said
  std::thread thread;
};
static writerstate *writer;            // while a recording is open
static std::atomic<uint64_t> written;  // frames written
static bool saidfull;                  // the full queue has been said
static void (*drawprogress)();         // the progress line, or null

// The writer thread: each frame queued, in order, through the kind; it ends when told, when
// there is no frame left after the last, or when one fails.
static void writeframes() {
  onwriter = true;
  writerstate &w = *writer;
  std::unique_lock<std::mutex> l(w.lock);
  for (;;) {
    w.moved.wait(l, [&] { return !w.queue.empty() || w.closing || w.abandon; });
    if (w.abandon || w.queue.empty()) break;
    heldframe *h = w.queue.front();
    l.unlock();
    memcpy(rec.last, h->pixels, sizeof rec.last);
    memcpy(rec.rgb, h->rgb, sizeof rec.rgb);
    rec.frames++;
    std::string failed;
    try {
      kind->frame();
    } catch (framefailure &f) {
      failed = std::move(f.line);
    }
    written = rec.frames;
    l.lock();
    w.queue.pop_front();
    w.spare.push_back(h);
    w.moved.notify_all();
    if (!failed.empty()) {
      w.failed = std::move(failed);
      break;
    }
  }
  w.done = true;
  w.moved.notify_all();
}

// The main thread waits a while for the writer, the progress line drawn meanwhile if asked.
static void await(std::unique_lock<std::mutex> &l, bool draw) {
  writer->moved.wait_for(l, std::chrono::milliseconds(100));
  if (!draw || !drawprogress) return;
  l.unlock();
  drawprogress();
  l.lock();
}

// A frame failed: the run ends with its line, said once.
[[noreturn]] static void writerfailed(std::unique_lock<std::mutex> &l) {
  std::string line = std::move(writer->failed);
  writer->failed.clear();
  l.unlock();
  devfail("%s", line.c_str());
}

// A buffer for the next frame: a free one, or a new one while the queue has room; when the
// queue is full (said once) or memory has run out, the first the writer gives back.
static heldframe *takeframe() {
  writerstate &w = *writer;
  std::unique_lock<std::mutex> l(w.lock);
  for (bool nomemory = false;;) {
    if (!w.failed.empty()) writerfailed(l);
    bool room = w.queue.size() < bound;
    if (room && !w.spare.empty()) {
      heldframe *h = w.spare.back();
      w.spare.pop_back();
      return h;
    }
    if (room && !nomemory) {
      l.unlock();
      if (auto *h = new (std::nothrow) heldframe) return h;
      l.lock();
      nomemory = true;
      if (w.queue.empty() && w.spare.empty()) {
        l.unlock();
        writefail(rec.target, strerror(ENOMEM));
      }
      continue;
    }
    if (!room && !saidfull) {
      saidfull = true;
      l.unlock();
      if (drawprogress) fputs("\r\033[K", stderr);
      fprintf(stderr,
              "quelt: the recording has fallen %zu frames (%.1f s) behind, as many as it holds in memory; "
              "the run waits for it from here\n",
              bound, double(bound) * refreshnum / refreshden / 1e9);
      l.lock();
      continue;
    }
    await(l, true);
  }
}

// The writer ended, with every frame queued written (drain) or after the one it is writing,
// and its state freed; the line of a frame that failed and was not said yet ("": none).
static std::string stopwriter(bool drain) {
  if (!writer) return "";
  writerstate &w = *writer;
  std::unique_lock<std::mutex> l(w.lock);
  (drain ? w.closing : w.abandon) = true;
  w.moved.notify_all();
  bool drew = false;  // the progress line shows what is written meanwhile
  while (!w.done) {
    await(l, drain);
    drew |= drain && drawprogress;
  }
  l.unlock();
  w.thread.join();
  if (drew) fputs("\r\033[K", stderr);
  for (heldframe *h : w.queue) delete h;
  for (heldframe *h : w.spare) delete h;
  std::string failed = std::move(w.failed);
  delete writer;
  writer = nullptr;
  return failed;
}

// The name of numbered frame n.
std::string framename(uint64_t n) {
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
    if (s[k] != '%') {
      out += s[k];
      continue;
    }
    if (k + 1 < s.size() && s[k + 1] == '%') {
      out += '%';
      k++;
      continue;
    }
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

// s ends as tail (lower case) does, in any case.
static bool endsas(const std::string &s, const char *tail) {
  size_t n = strlen(tail);
  if (s.size() < n) return false;
  for (size_t k = 0; k < n; k++)
    if (tolower((unsigned char)s[s.size() - n + k]) != tail[k]) return false;
  return true;
}

// The names QUELT_RECORD takes, from the table: "*.gif, *.png, shot%04d.png, ... or *.webm".
static std::string recordnames() {
  std::string all, last;
  for (const recordkind *k : kinds)
    for (const char *const *e = k->endings; *e; e++) {
      if (!last.empty()) all += all.empty() ? last : ", " + last;
      last = std::string(k->numbered ? "shot%04d" : "*") + *e;
    }
  return all + " or " + last;
}

void recopen(const std::string &path) {
  const char *p = path.c_str();
  int n = numbered(path);
  rec.target = n > 0 ? path : fmt;  // %% is a % in every name
  if (n < 0) devfail("QUELT_RECORD=%s: a numbered name takes one number, like shot%%04d.png", p);
  kind = nullptr;
  bool numberable = false;  // a kind of that ending takes numbered names
  for (const recordkind *k : kinds)
    for (const char *const *e = k->endings; *e; e++)
      if (endsas(path, *e)) {
        numberable |= k->numbered;
        if (k->numbered == (n > 0) && !kind) kind = k;
      }
  if (!kind && n && !numberable) devfail("QUELT_RECORD=%s: only PNG frames are numbered (shot%%04d.png)", p);
  if (!kind) devfail("QUELT_RECORD=%s: unknown kind of recording; name it %s", p, recordnames().c_str());
  std::string first = kind->numbered ? framename(1) : rec.target;  // the first file written
  size_t slash = first.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : first.substr(0, slash);
  if (std::string trouble = foldertrouble(dir); !trouble.empty()) devfail("QUELT_RECORD=%s: %s", p, trouble.c_str());
  if (!namefits(dir, first.size() - (first.rfind('/') + 1))) devfail("QUELT_RECORD=%s: %s", p, strerror(ENAMETOOLONG));
  if (isfolder(first)) devfail("QUELT_RECORD=%s: %s is a folder; name a file to record to", p, first.c_str());
  if (samefile(first, "quelt.bmp"))
    devfail("QUELT_RECORD=%s: %s is the picture being shown, quelt.bmp; name another file", p, first.c_str());
  if (kind->check) kind->check(p);
  int fd = -1;
  if (!kind->numbered && (fd = beside(rec.target, rec.part)) < 0)
    devfail("QUELT_RECORD=%s: cannot create a file in %s: %s", p, dir.c_str(), strerror(errno));
  if (kind->begin) kind->begin(fd);
  rec.frames = 0;
  written = 0;
  saidfull = false;
  writer = new writerstate;
  if (!quietthread(writer->thread, writeframes)) {
    std::string why = strerror(errno);
    delete writer;
    writer = nullptr;
    recend(false);
    devfail("QUELT_RECORD=%s: no thread can be had to write it: %s", p, why.c_str());
  }
}

void recframe(const frameview &f) {
  heldframe *h = takeframe();
  for (int y = 0; y < 200; y++) memcpy(h->pixels + y * 320, f.pixels + y * f.pitch, 320);
  palette24(f, h->rgb);
  std::lock_guard<std::mutex> l(writer->lock);
  writer->queue.push_back(h);
  writer->moved.notify_all();
}

// A frame that failed ends the run with its line, as it would have as it was written; the
// recording is then not kept.
void recend(bool keep) {
  std::string failed = stopwriter(keep);
  bool kept = keep && failed.empty();
  std::string why;
  bool ok = !kind->end || kind->end(kept, why);
  bool made = !kind->numbered && rec.frames;
  if (kept && ok && made && !putinplace(rec.part, rec.target)) {
    why = strerror(errno);
    ok = false;
  }
  if (!rec.part.empty() && !(kept && ok && made)) std::remove(rec.part.c_str());
  rec.part.clear();
  if (!failed.empty()) devfail("%s", failed.c_str());
  if (kept && !ok) writefail(rec.target, why.c_str());
  if (kept && !rec.frames)
    fprintf(stderr, "quelt: no frame was drawn, so nothing was recorded to %s\n", rec.target.c_str());
}

void recprogress(void (*draw)()) { drawprogress = draw; }

uint64_t recwritten() { return written; }

// What a recording that ends now keeps, said after it has been finished.
std::string reckept() {
  if (!rec.frames) return "";
  if (kind->kept) return kind->kept();
  return "kept the " + std::to_string(rec.frames) + " frames recorded so far in " + rec.target;
}

// Where a recording stopped before it was finished leaves what it wrote.
std::string recleft() {
  if (kind->numbered) return "the frames written so far are kept as they are";
  return "what was written of " + rec.target + " is left in " + rec.part;
}

int64_t recsize() {
  if (kind->size) return kind->size();
  int64_t n = filesize(rec.part);
  return n < 0 ? 0 : n;
}

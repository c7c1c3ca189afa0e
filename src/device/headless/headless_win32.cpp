// headless_win32.cpp - the display "none" on Windows: nothing shown, standard input as the
// keyboard. A console gives its keys as they are typed (input records, no echo); a file has
// bytes while its size is past the position; a pipe or another device is read by a thread of
// its own, one byte when one is wanted, so that bytes not read stay there (under Wine a pipe
// cannot be peeked at).
#include <windows.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "../pc/keys.h"
#include "headless.h"

enum class source { none, console, file, stream };
static source from;
static HANDLE in;                  // standard input
static DWORD consolemode;          // the console's input mode before the run
static volatile LONG keywise;      // the console is in our mode: give it back
static std::deque<uint8_t> typed;  // the console's keys as the bytes the DOS read returns

// The reader thread of a pipe or a device: a byte is read only when wanted, and held.
static struct {
  std::mutex lock;
  std::condition_variable moved;
  bool wanted, ended;
  int held = -1;  // the byte read and not yet taken (-1: none)
} reader;

static void readbytes() {
  std::unique_lock<std::mutex> l(reader.lock);
  for (;;) {
    reader.moved.wait(l, [] { return reader.wanted; });
    l.unlock();
    uint8_t ch;
    DWORD n = 0;
    bool got = ReadFile(in, &ch, 1, &n, nullptr) && n == 1;
    l.lock();
    reader.wanted = false;
    if (!got) {
      reader.ended = true;  // end of file, a broken pipe: no key, ever
      reader.moved.notify_all();
      return;
    }
    reader.held = ch;
    reader.moved.notify_all();
  }
}

static void hopen() {
  in = GetStdHandle(STD_INPUT_HANDLE);
  if (!in || in == INVALID_HANDLE_VALUE) return;
  if (GetConsoleMode(in, &consolemode)) {
    from = source::console;  // keys one at a time, no echo; Ctrl-C stays a console event
    SetConsoleMode(in, consolemode & ~DWORD(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
    keywise = 1;
    WaitForSingleObject(in, 0);  // Wine's console on a terminal takes the mode to the terminal
                                 // at a wait: now, so that no key typed from here on is echoed
    return;
  }
  if (GetFileType(in) == FILE_TYPE_DISK) {
    from = source::file;
    return;
  }
  from = source::stream;
  std::thread(readbytes).detach();  // it ends with the process, or at the end of its input
}

// A key record as the bytes the DOS read returns: a character in code page 437, a control
// character, or 0 and the scan code of a cursor or function key. Enter, Esc, Backspace and
// Tab by their keys (Wine's console on a terminal gives Esc no character).
static void addkey(const KEY_EVENT_RECORD &k) {
  static const struct {
    WORD vk;
    key k;
  } named[] = {
      {VK_F1, key::f1},        {VK_F2, key::f2},         {VK_F3, key::f3},          {VK_F4, key::f4},
      {VK_F5, key::f5},        {VK_F6, key::f6},         {VK_F7, key::f7},          {VK_F8, key::f8},
      {VK_F9, key::f9},        {VK_F10, key::f10},       {VK_UP, key::up},          {VK_DOWN, key::down},
      {VK_LEFT, key::left},    {VK_RIGHT, key::right},   {VK_HOME, key::home},      {VK_END, key::end},
      {VK_PRIOR, key::pageup}, {VK_NEXT, key::pagedown}, {VK_INSERT, key::insert},  {VK_DELETE, key::del},
      {VK_RETURN, key::enter}, {VK_ESCAPE, key::escape}, {VK_BACK, key::backspace}, {VK_TAB, key::tab}};
  bool alt = k.dwControlKeyState & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED);
  uint8_t out[2];
  int n = 0;
  for (auto &e : named)
    if (e.vk == k.wVirtualKeyCode) n = doskey(e.k, alt, out);
  if (!n && k.wVirtualKeyCode != VK_RETURN && k.uChar.UnicodeChar) {  // Alt+Enter is none
    wchar_t c = k.uChar.UnicodeChar;
    int b = c < 0x80 ? int(c) : cp437(c);
    if (b >= 0) out[0] = uint8_t(b), n = 1;
  }
  for (int r = 0; r < (k.wRepeatCount ? k.wRepeatCount : 1); r++) typed.insert(typed.end(), out, out + n);
}

// The console's records so far turned into keys; key releases and other events dropped.
// A wait, though of no time, has the console take in what was typed: Wine's console on a
// terminal reads the terminal only for a wait or a read.
static void consolekeys() {
  DWORD n = 0;
  while (typed.empty() && (WaitForSingleObject(in, 0), GetNumberOfConsoleInputEvents(in, &n)) && n > 0) {
    INPUT_RECORD rec[64];
    if (!ReadConsoleInputW(in, rec, 64, &n)) return;
    for (DWORD k = 0; k < n; k++)
      if (rec[k].EventType == KEY_EVENT && rec[k].Event.KeyEvent.bKeyDown) addkey(rec[k].Event.KeyEvent);
  }
}

// Bytes waiting on standard input. End of file is no key, as DOS reports it. A wait gives up
// after a while, so that the run acts on what came meanwhile (a Ctrl-C) and asks again.
static bool stdinpoll(bool wait) {
  switch (from) {
    case source::none: return false;
    case source::console:
      consolekeys();
      if (typed.empty() && wait && WaitForSingleObject(in, 100) == WAIT_OBJECT_0) consolekeys();
      return !typed.empty();
    case source::file: {
      LARGE_INTEGER size, at, zero{};
      if (wait) return true;  // what is there, or the end of the file, is read at once
      return GetFileSizeEx(in, &size) && SetFilePointerEx(in, zero, &at, FILE_CURRENT) && size.QuadPart > at.QuadPart;
    }
    case source::stream: {
      std::unique_lock<std::mutex> l(reader.lock);
      if (reader.held < 0 && !reader.ended && !reader.wanted) {
        reader.wanted = true;
        reader.moved.notify_all();
      }
      if (!wait) return reader.held >= 0;
      reader.moved.wait_for(l, std::chrono::milliseconds(100), [] { return reader.held >= 0 || reader.ended; });
      return reader.held >= 0 || reader.ended;  // the end is read as Ctrl-Z
    }
  }
  return false;
}

// One byte; at end of file (or when standard input is unusable) Ctrl-Z, as DOS reads it there.
static int stdinread() {
  switch (from) {
    case source::console: {
      if (typed.empty()) return -1;
      int ch = typed.front();
      typed.pop_front();
      return ch;
    }
    case source::file: {
      uint8_t ch;
      DWORD n = 0;
      return ReadFile(in, &ch, 1, &n, nullptr) && n == 1 ? ch : 26;
    }
    case source::stream: {
      std::lock_guard<std::mutex> l(reader.lock);
      if (reader.held < 0) return reader.ended ? 26 : -1;
      int ch = reader.held;
      reader.held = -1;
      return ch;
    }
    case source::none: break;
  }
  return 26;
}

// From any thread (the console's control handler too).
static void restore() {
  if (InterlockedExchange(&keywise, 0)) SetConsoleMode(in, consolemode);
}

const presenter headless = {
    .name = "none", .open = hopen, .poll = stdinpoll, .read = stdinread, .close = restore, .restore = restore};

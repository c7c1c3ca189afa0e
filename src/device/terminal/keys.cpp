// keys.cpp - the terminal's bytes as DOS keys: the cursor and function keys' sequences, and
// the terminal's own replies (late, repeated or unasked) told apart by their shape and dropped.
#include <cstring>

#include "../pc/keys.h"
#include "encode.h"

static uint8_t dosscan(key k) {  // the scan code of a cursor or function key (0: none)
  uint8_t b[2];
  return doskey(k, false, b) == 2 ? b[1] : 0;
}

int termsequence(const uint8_t *s, size_t n, uint8_t &scan) {
  if (n < 2 || (s[0] != '[' && s[0] != 'O')) return 0;
  size_t k = 1;
  unsigned num = 0;
  bool hasnum = false;
  key found = key::none;
  static const key f1to5[] = {key::f1, key::f2, key::f3, key::f4, key::f5};
  if (s[0] == '[' && s[1] == '[') {  // the Linux console's F1-F5: ESC [ [ A..E
    if (n < 3) return 0;
    if (s[2] >= 'A' && s[2] <= 'E') found = f1to5[s[2] - 'A'];
    scan = dosscan(found);
    return 3;
  }
  while (k < n && ((s[k] >= '0' && s[k] <= '9') || s[k] == ';')) {
    if (s[k] == ';') break;
    num = num * 10 + unsigned(s[k] - '0'), hasnum = true, k++;
  }
  while (k < n && ((s[k] >= '0' && s[k] <= '9') || s[k] == ';')) k++;  // modifiers: ignored
  if (k >= n) return 0;
  uint8_t fin = s[k];
  if (fin < 0x40 || fin > 0x7E) return 0;
  static const char letters[] = "ABCDHFPQRS";
  static const key lkeys[] = {
      key::up, key::down, key::right, key::left, key::home, key::end, key::f1, key::f2, key::f3, key::f4};
  if (fin == '~') {
    static const struct {
      unsigned num;
      key k;
    } tilde[] = {{1, key::home}, {2, key::insert}, {3, key::del}, {4, key::end}, {5, key::pageup}, {6, key::pagedown},
                 {7, key::home}, {8, key::end},    {11, key::f1}, {12, key::f2}, {13, key::f3},    {14, key::f4},
                 {15, key::f5},  {17, key::f6},    {18, key::f7}, {19, key::f8}, {20, key::f9},    {21, key::f10}};
    for (auto t : tilde)
      if (hasnum && t.num == num) found = t.k;
  } else if (const char *p = strchr(letters, fin)) {
    found = lkeys[p - letters];
  }
  scan = dosscan(found);
  return int(k + 1);
}

// How long a begun sequence waits for its next byte: after a lone ESC (an Esc typed alone has
// nothing after it), inside a key's sequence (a key's bytes come together), inside a reply
// (the rest of one cut in two on the way).
static const int64_t escwait = 30000000, keywait = 5000000, replywait = 1000000000;

// Strings: DCS, APC (kitty's replies) and OSC, ended by ST (ESC \), OSC by BEL too.
static bool stringstart(uint8_t c) { return c == 'P' || c == '_' || c == ']'; }

int64_t termkeys::deadline() const {
  if (skipping) return last + keywait;
  if (seq.empty()) return INT64_MAX;
  return last + (reply ? replywait : seq.size() == 1 ? escwait : keywait);
}

void termkeys::decide(std::deque<uint8_t> &keys) {
  if (!reply) keys.insert(keys.end(), seq.begin(), seq.end());  // Esc, then what came with it
  seq.clear();
  reply = false;
}

void termkeys::expire(int64_t now, std::deque<uint8_t> &keys) {
  if (skipping && now >= deadline()) skipping = false;
  if (!seq.empty() && now >= deadline()) decide(keys);
}

void termkeys::feed(uint8_t c, int64_t now, std::deque<uint8_t> &keys) {
  if (skipping && now - last < keywait) {
    last = now;
    return;
  }
  skipping = false;
  bool ascii = prev < 0x80;
  prev = c;
  if (const char *esc = ascii ? termc1(c) : nullptr) {
    for (; *esc; esc++) feed(uint8_t(*esc), now, keys);
    return;
  }
  if (seq.empty()) {
    if (c == 27) seq.assign(1, char(27)), length = 1, last = now, reply = false;
    else keys.push_back(c);
    return;
  }
  last = now;
  length++;
  if (seq.size() >= 2 && stringstart(uint8_t(seq[1]))) {  // inside a string: a reply
    if (seq.size() > 2 && seq.back() == 27) {             // ST ends it; ESC and another byte abandon it
      seq.clear(), reply = false;
      if (c != '\\') feed(27, now, keys), feed(c, now, keys);
      return;
    }
    if (c == 7 && seq[1] == ']') {
      seq.clear(), reply = false;
      return;
    }
    reply = true;
    if (length > 4096) {  // no reply is that long: the rest dropped until it pauses
      seq.clear(), reply = false, skipping = true;
      return;
    }
    if (seq.size() >= 64) seq.erase(2, seq.size() - 3);  // only its start and last byte count
    seq += char(c);
    return;
  }
  if (c == 27) {  // a new sequence: the one begun is as it stands
    decide(keys);
    feed(c, now, keys);
    return;
  }
  seq += char(c);
  const uint8_t *s = reinterpret_cast<const uint8_t *>(seq.data()) + 1;
  size_t n = seq.size() - 1;
  uint8_t scan = 0;
  if (s[0] == '[' && n >= 2 && s[1] != '[') {  // a control sequence: parameters, intermediates, final
    bool marked = s[1] >= 0x3C && s[1] <= 0x3F, between = false, params = false;  // ? > = <: a reply's
    for (size_t k = 1; k + 1 < n; k++) between |= s[k] < 0x30, params |= s[k] == ';';
    if (marked || length > 256) reply = true;                                                 // too long for a key
    if (reply && seq.size() > 64 && !(c >= 0x40 && c <= 0x7E)) seq.erase(2, seq.size() - 3);  // its start counts
    if (c >= 0x40 && c <= 0x7E) {
      // a private marker or intermediates, a size report (t), device attributes (c), a cursor
      // report (row;col R): the terminal's; else a key's, when it is one we read
      bool theirs = reply || between || c == 't' || c == 'c' || (c == 'R' && params);
      if (!theirs && termsequence(s, n, scan) == int(n)) {
        if (scan) keys.push_back(0), keys.push_back(scan);  // else F11 and the like: nothing
        seq.clear();
        return;
      }
      // a reply that came whole is kept for the display, while there is room
      if (theirs && seq.size() == length && replies.size() + seq.size() <= 4096) replies += seq;
      if (theirs) seq.clear(), reply = false;  // dropped
      else decide(keys);
      return;
    }
    if (c < 0x20 || c > 0x3F || (between && c >= 0x30)) {  // not a control sequence
      seq.pop_back();
      decide(keys);
      feed(c, now, keys);
    }
    return;
  }
  if (s[0] == '[' || s[0] == 'O') {  // a key's, as far as it has come
    if (termsequence(s, n, scan)) {
      if (scan) keys.push_back(0), keys.push_back(scan);
      seq.clear();
    } else if (n >= 16) {
      decide(keys);
    }
    return;
  }
  if (!stringstart(s[0])) decide(keys);  // Alt with a key; a string waits for its second byte
}

// string.cpp - the byte and string functions of the DOS C library. Built with
// -fno-tree-loop-distribute-patterns, so that no loop here becomes a call to itself.
#include <string.h>

// Byte-at-a-time memory and string routines that keep no state and check no buffer sizes, so
// callers must supply room and terminated strings. The unbounded comparisons run through the
// bounded ones, and copying and appending strings end up in memcpy.
void *memcpy(void *d, const void *s, size_t n) {
  auto *p = static_cast<unsigned char *>(d);
  auto *q = static_cast<const unsigned char *>(s);
  for (size_t k = 0; k < n; k++) p[k] = q[k];
  return d;
}

void *memmove(void *d, const void *s, size_t n) {
  auto *p = static_cast<unsigned char *>(d);
  auto *q = static_cast<const unsigned char *>(s);
  // With d below s, going upwards reads each overlapping byte before it is overwritten; otherwise
  // the copy must go downwards.
  if (p < q) {
    for (size_t k = 0; k < n; k++) p[k] = q[k];
  } else {
    // k stays one above the index because an unsigned k >= 0 would never fail.
    for (size_t k = n; k > 0; k--) p[k - 1] = q[k - 1];
  }
  return d;
}

void *memset(void *d, int c, size_t n) {
  auto *p = static_cast<unsigned char *>(d);
  for (size_t k = 0; k < n; k++) p[k] = static_cast<unsigned char>(c);
  return d;
}

int memcmp(const void *a, const void *b, size_t n) {
  auto *p = static_cast<const unsigned char *>(a);
  auto *q = static_cast<const unsigned char *>(b);
  for (size_t k = 0; k < n; k++)
    if (p[k] != q[k]) return p[k] - q[k];
  return 0;
}

void *memchr(const void *s, int c, size_t n) {
  auto *p = static_cast<const unsigned char *>(s);
  for (size_t k = 0; k < n; k++)
    if (p[k] == static_cast<unsigned char>(c)) return const_cast<unsigned char *>(p + k);
  return nullptr;
}

size_t strlen(const char *s) {
  size_t n = 0;
  while (s[n]) n++;
  return n;
}

int strncmp(const char *a, const char *b, size_t n) {
  for (size_t k = 0; k < n; k++) {
    unsigned char x = a[k], y = b[k];
    // Here x equals y whenever !x decides, so equal strings give 0; "ab" against "a" gives 98 - 0.
    if (x != y || !x) return x - y;
  }
  return 0;
}

int strcmp(const char *a, const char *b) { return strncmp(a, b, size_t(-1)); }

// Only A to Z change (65 becomes 97); bytes from 0x80 up compare as they are.
static unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

int strncasecmp(const char *a, const char *b, size_t n) {
  for (size_t k = 0; k < n; k++) {
    unsigned char x = lower(a[k]), y = lower(b[k]);
    if (x != y || !x) return x - y;
  }
  return 0;
}

int strcasecmp(const char *a, const char *b) { return strncasecmp(a, b, size_t(-1)); }

char *strchr(const char *s, int c) {
  for (;; s++) {
    // Tested before the end check, so that c = 0 finds the terminator.
    if (*s == char(c)) return const_cast<char *>(s);
    if (!*s) return nullptr;
  }
}

char *strrchr(const char *s, int c) {
  const char *last = nullptr;
  for (;; s++) {
    if (*s == char(c)) last = s;
    if (!*s) return const_cast<char *>(last);
  }
}

char *strcpy(char *d, const char *s) { return static_cast<char *>(memcpy(d, s, strlen(s) + 1)); }

char *strncpy(char *d, const char *s, size_t n) {
  size_t k = 0;
  for (; k < n && s[k]; k++) d[k] = s[k];
  // Zeros fill the rest, but "abc" with n = 3 gets no terminator.
  for (; k < n; k++) d[k] = 0;
  return d;
}

char *strcat(char *d, const char *s) {
  strcpy(d + strlen(d), s);
  return d;
}

char *strstr(const char *s, const char *find) {
  size_t n = strlen(find);
  for (; *s; s++)
    if (strncmp(s, find, n) == 0) return const_cast<char *>(s);
  // Reached with an empty find only when s is empty too, which counts as a match.
  return n ? nullptr : const_cast<char *>(s);
}

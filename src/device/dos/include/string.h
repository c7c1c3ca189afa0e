// string.h - the DOS C library's byte and string functions.
#pragma once
#include <stddef.h>

extern "C" {
void *memcpy(void *d, const void *s, size_t n);
// The ranges may overlap here, which memcpy does not allow.
void *memmove(void *d, const void *s, size_t n);
void *memset(void *d, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
void *memchr(const void *s, int c, size_t n);
size_t strlen(const char *s);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t n);
int strcasecmp(const char *a, const char *b);
int strncasecmp(const char *a, const char *b, size_t n);
char *strchr(const char *s, int c);
char *strrchr(const char *s, int c);
char *strcpy(char *d, const char *s);
// Leaves d without a closing 0 when s has n or more characters.
char *strncpy(char *d, const char *s, size_t n);
char *strcat(char *d, const char *s);
char *strstr(const char *s, const char *find);
// The text is a constant despite the char * type, so it must not be written to; an unlisted number
// gives "Unknown error".
char *strerror(int errnum);
}

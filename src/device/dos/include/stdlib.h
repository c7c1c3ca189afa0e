// stdlib.h - the DOS C library's heap, environment and exit.
#pragma once
#include <stddef.h>

#define EXIT_SUCCESS 0
#define EXIT_FAILURE 1

extern "C" {
void *malloc(size_t n);
void *calloc(size_t n, size_t size);
// Even a shrinking block is allocated anew and copied; if that fails, p stays valid and unchanged.
void *realloc(void *p, size_t n);
void free(void *p);
char *getenv(const char *name);
[[noreturn]] void exit(int status);
[[noreturn]] void _exit(int status);
[[noreturn]] void abort();
// Takes eight functions at most, then returns -1; exit runs the last registered first.
int atexit(void (*fn)());
int abs(int n);
long labs(long n);
long strtol(const char *s, char **end, int base);
unsigned long strtoul(const char *s, char **end, int base);
int atoi(const char *s);
long atol(const char *s);
}

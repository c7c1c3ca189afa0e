// stdio.h - the DOS C library's streams: unbuffered, over DOS file handles or a block of memory.
#pragma once
#include <stdarg.h>
#include <stddef.h>

typedef struct dosfile FILE;
typedef long off_t;

#define EOF (-1)
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2

extern "C" {
extern FILE *stdin, *stdout, *stderr;

FILE *fopen(const char *name, const char *mode);
FILE *fdopen(int fd, const char *mode);
// The stream reads straight from buf without copying it, so buf must outlive the stream; writing
// to it fails with EBADF.
FILE *fmemopen(void *buf, size_t size, const char *mode);
// Handles 0 to 2 stay open in DOS; only the stream's slot is freed.
int fclose(FILE *f);
size_t fread(void *p, size_t size, size_t n, FILE *f);
size_t fwrite(const void *p, size_t size, size_t n, FILE *f);
int fseek(FILE *f, long offset, int whence);
long ftell(FILE *f);
void rewind(FILE *f);
int ferror(FILE *f);
int feof(FILE *f);
void clearerr(FILE *f);
int fileno(FILE *f);
int fflush(FILE *f);
int fgetc(FILE *f);
int getc(FILE *f);
int fputc(int ch, FILE *f);
int putc(int ch, FILE *f);
int putchar(int ch);
int fputs(const char *s, FILE *f);
int puts(const char *s);
int printf(const char *fmt, ...);
int fprintf(FILE *f, const char *fmt, ...);
int vfprintf(FILE *f, const char *fmt, va_list ap);
int snprintf(char *s, size_t n, const char *fmt, ...);
// Returns the length of the whole text even when it is cut: "hello" with n = 4 stores "hel" and a
// 0, and returns 5. With n = 0 nothing is stored.
int vsnprintf(char *s, size_t n, const char *fmt, va_list ap);
int remove(const char *name);
int rename(const char *from, const char *to);
}

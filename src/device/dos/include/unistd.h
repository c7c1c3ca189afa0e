// unistd.h - DOS file handles as descriptors.
#pragma once
#include <sys/types.h>

#define STDIN_FILENO 0
#define STDOUT_FILENO 1
#define STDERR_FILENO 2

extern "C" {
// An error after some bytes have arrived returns their count, not -1.
ssize_t read(int fd, void *p, size_t n);
// Returns n or -1, never a partial count.
ssize_t write(int fd, const void *p, size_t n);
off_t lseek(int fd, off_t offset, int whence);
int close(int fd);
int isatty(int fd);
int unlink(const char *name);
}

// sys/stat.h - what a DOS handle is: a file (with its size) or a character device.
#pragma once
#include <sys/types.h>

#define S_IFMT 0170000
#define S_IFDIR 0040000
#define S_IFCHR 0020000
#define S_IFBLK 0060000
#define S_IFREG 0100000
#define S_ISDIR(m) (((m) & S_IFMT) == S_IFDIR)
#define S_ISCHR(m) (((m) & S_IFMT) == S_IFCHR)
#define S_ISREG(m) (((m) & S_IFMT) == S_IFREG)
#define S_ISBLK(m) (((m) & S_IFMT) == S_IFBLK)  // never, on DOS

struct stat {
  mode_t st_mode;
  off_t st_size;
};

extern "C" {
int fstat(int fd, struct stat *st);
int stat(const char *name, struct stat *st);
int lstat(const char *name, struct stat *st);  // DOS has no links: stat
}

// fcntl.h - opening a DOS file handle. Flags DOS has no use for are accepted and ignored.
#pragma once
#include <sys/types.h>

#define O_RDONLY 0
#define O_WRONLY 1
#define O_RDWR 2
#define O_ACCMODE 3
#define O_CREAT 0100
#define O_TRUNC 01000
#define O_NOCTTY 0400
#define O_NONBLOCK 04000
#define O_CLOEXEC 02000000

extern "C" int open(const char *name, int flags, ...);

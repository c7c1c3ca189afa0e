// posix.h - what the demo's own sources use of POSIX that mingw's C library lacks, for the
// Windows build, which includes this before each of them: made in posix_win32.cpp.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdio>

#define O_NONBLOCK 0  // no FIFO waits on a writer there

// open, except that a folder is refused with EISDIR, as POSIX says of one opened to be read.
int posixopen(const char *path, int flags);
#define open(...) posixopen(__VA_ARGS__)
// stat of the name itself: a link that leads nowhere is still there.
int lstat(const char *path, struct stat *st);
// A stream that reads the bytes given (only "rb": a temporary file of them, deleted when closed).
FILE *fmemopen(void *bytes, size_t size, const char *mode);

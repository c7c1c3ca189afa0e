// posix_win32.cpp - the POSIX calls of posix.h on Windows: open refusing a folder, lstat, and
// fmemopen over a temporary file that is deleted when its stream is closed.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "posix.h"

#undef open

int posixopen(const char *path, int flags) {
  DWORD a = GetFileAttributesA(path);
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) {
    errno = EISDIR;
    return -1;
  }
  return _open(path, flags | _O_BINARY);
}

int lstat(const char *path, struct stat *st) {
  if (stat(path, st) == 0) return 0;
  DWORD a = GetFileAttributesA(path);
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_REPARSE_POINT)) return -1;
  memset(st, 0, sizeof *st);  // a link whose target is not there
  st->st_mode = S_IFREG;
  return 0;
}

FILE *fmemopen(void *bytes, size_t size, const char *mode) {
  char dir[MAX_PATH + 1], name[MAX_PATH + 1];
  if (strcmp(mode, "rb") != 0 || !GetTempPathA(sizeof dir, dir) || !GetTempFileNameA(dir, "qlt", 0, name)) {
    errno = EINVAL;
    return nullptr;
  }
  HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DeleteFileA(name);
    errno = EACCES;
    return nullptr;
  }
  DWORD done = 0;
  LARGE_INTEGER start{};
  if (!WriteFile(h, bytes, DWORD(size), &done, nullptr) || done != size ||
      !SetFilePointerEx(h, start, nullptr, FILE_BEGIN)) {
    CloseHandle(h);
    errno = EIO;
    return nullptr;
  }
  int fd = _open_osfhandle(intptr_t(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return nullptr;
  }
  FILE *f = _fdopen(fd, "rb");
  if (!f) _close(fd);
  return f;
}

// files_win32.cpp - the recorder's files on Windows: new files made beside their names (never
// over an existing file or a link), put in place whole with MoveFileEx, names claimed, folders
// checked, programs found on PATH; and its writer's thread.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "kinds.h"

// The C library's errno for a system error.
static int errnoof(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_INVALID_NAME: return EINVAL;
    default: return EIO;
  }
}

// A new file of that name, created here and never one that was there; a descriptor on it
// (-1 with errno set).
int createnew(const std::string &name) {
  HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = errnoof(GetLastError());
    return -1;
  }
  int fd = _open_osfhandle(intptr_t(h), _O_RDWR | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) CloseHandle(h);
  return fd;
}

// Where the last part of a name begins: after its last slash, backslash or drive's colon.
static size_t basename(const std::string &name) {
  size_t at = name.find_last_of("/\\:");
  return at == std::string::npos ? 0 : at + 1;
}

int beside(const std::string &name, std::string &tmp) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static unsigned long long seed = GetTickCount64() ^ (unsigned long long)GetCurrentProcessId() << 32;
  size_t base = basename(name), keep = name.size() - base;  // a long name is cut to fit
  for (int tries = 0; tries < 100; tries++) {
    tmp = name.substr(0, base + std::min(keep, size_t(255 - 12))) + ".";
    for (int k = 0; k < 6; k++) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      tmp += letters[(seed >> 33) % (sizeof letters - 1)];
    }
    tmp += ".part";
    int fd = createnew(tmp);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

bool putinplace(const std::string &part, const std::string &name) {
  if (isfolder(name)) {
    errno = EISDIR;
    return false;
  }
  if (MoveFileExA(part.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  errno = errnoof(GetLastError());
  return false;
}

// Finds a program on PATH as CreateProcess would be given it: a file of that name (with .exe
// where it has no extension) in one of PATH's folders.
std::string onpath(const char *prog) {
  const char *p = getenv("PATH");
  std::string path = p ? p : "", file = prog;
  if (file.find('.', basename(file)) == std::string::npos) file += ".exe";
  for (size_t at = 0;;) {
    size_t end = path.find(';', at);
    std::string dir = path.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') dir = dir.substr(1, dir.size() - 2);
    if (!dir.empty()) {
      std::string there = dir + (dir.back() == '\\' || dir.back() == '/' ? "" : "\\") + file;
      DWORD a = GetFileAttributesA(there.c_str());
      if (a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY)) return there;
    }
    if (end == std::string::npos) return "";
    at = end + 1;
  }
}

std::string foldertrouble(const std::string &dir) {
  if (!isfolder(dir)) return "there is no folder " + dir;
  if (_access(dir.c_str(), 2) != 0) return "cannot write in " + dir + ": " + strerror(errno);
  return "";
}

bool isfolder(const std::string &path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool namefits(const std::string &, size_t len) { return len <= 255; }

int64_t filesize(const std::string &path) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &d)) return -1;
  return int64_t(d.nFileSizeHigh) << 32 | d.nFileSizeLow;
}

bool exists(const std::string &path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The volume and the file's index: the same pair is the same file, by whatever name or link.
static bool identity(const std::string &path, BY_HANDLE_FILE_INFORMATION &info) {
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  return ok;
}

bool samefile(const std::string &a, const std::string &b) {
  BY_HANDLE_FILE_INFORMATION ia, ib;
  return identity(a, ia) && identity(b, ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

// Windows sends a thread no signal: the console's events come on a thread of their own.
bool quietthread(std::thread &t, void (*body)()) {
  try {
    t = std::thread(body);
  } catch (const std::system_error &e) {
    errno = e.code().value();
    return false;
  }
  return true;
}

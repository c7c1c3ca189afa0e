// files_posix.cpp - the recorder's files on a POSIX system: new files made beside their
// names, names claimed, folders checked, programs found on PATH; and its writer's thread.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "kinds.h"

// A new file beside name that holds its content until it is whole: a name no one else has,
// created here (never an existing file or a link to one), with a new file's permissions.
int beside(const std::string &name, std::string &tmp) {
  size_t base = name.rfind('/') + 1, keep = name.size() - base;  // a long name is cut to fit
  tmp = name.substr(0, base + std::min(keep, size_t(NAME_MAX - 12))) + ".XXXXXX.part";
  static mode_t mode = [] {  // the permissions a new file gets: 0666 less the umask
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
  }();
  int fd = mkostemps(tmp.data(), 5, O_CLOEXEC);
  if (fd >= 0) fchmod(fd, mode);
  return fd;
}

bool putinplace(const std::string &part, const std::string &name) { return rename(part.c_str(), name.c_str()) == 0; }

int createnew(const std::string &name) { return open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); }

// Finds a program on PATH, as a shell would, without asking one: an executable file.
std::string onpath(const char *prog) {
  const char *p = getenv("PATH");
  std::string path = p ? p : "/usr/bin:/bin";
  size_t at = 0;
  for (;;) {
    size_t end = path.find(':', at);
    std::string dir = path.substr(at, end == std::string::npos ? std::string::npos : end - at);
    std::string file = (dir.empty() ? "." : dir) + "/" + prog;
    struct stat st;
    if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0) return file;
    if (end == std::string::npos) return "";
    at = end + 1;
  }
}

std::string foldertrouble(const std::string &dir) {
  if (!isfolder(dir)) return "there is no folder " + dir;
  if (access(dir.c_str(), W_OK | X_OK) != 0) return "cannot write in " + dir + ": " + strerror(errno);
  return "";
}

bool isfolder(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool namefits(const std::string &dir, size_t len) {
  long namemax = pathconf(dir.c_str(), _PC_NAME_MAX);
  return len <= size_t(namemax > 0 ? namemax : NAME_MAX);
}

int64_t filesize(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool samefile(const std::string &a, const std::string &b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The thread is made with the signals blocked, so it has them blocked from its start; those a
// fault raises in it are left to it.
bool quietthread(std::thread &t, void (*body)()) {
  sigset_t quiet, was;
  sigfillset(&quiet);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS, SIGPIPE}) sigdelset(&quiet, sig);
  pthread_sigmask(SIG_BLOCK, &quiet, &was);
  bool ok = true;
  try {
    t = std::thread(body);
  } catch (const std::system_error &e) {
    errno = e.code().value();
    ok = false;
  }
  pthread_sigmask(SIG_SETMASK, &was, nullptr);
  return ok;
}

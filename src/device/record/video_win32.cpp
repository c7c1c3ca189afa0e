// video_win32.cpp - recording a video through ffmpeg.exe on Windows: found on PATH, started
// with CreateProcess in a process group of its own (Ctrl-C reaches us, and we close the video
// properly), the frames as raw RGB on a pipe to it, its messages held in a temporary file.
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "kinds.h"
#include "video.h"

static std::string ffmpegpath;  // the encoder as found on PATH
static PROCESS_INFORMATION ffmpeg{};
static HANDLE tofmpeg;     // the pipe's end we write (null: no encoder)
static HANDLE ffmpegsaid;  // what the encoder printed (null: it goes to standard error)

static std::string said() {  // its first 64 kB
  std::string out;
  if (!ffmpegsaid) return out;
  LARGE_INTEGER zero{};
  SetFilePointerEx(ffmpegsaid, zero, nullptr, FILE_BEGIN);
  char buf[4096];
  for (DWORD n; out.size() < 65536 && ReadFile(ffmpegsaid, buf, sizeof buf, &n, nullptr) && n > 0;) out.append(buf, n);
  return out;
}

// Why the encoder failed: what it printed, else how it ended.
static std::string ffmpegwhy(DWORD status) {
  std::string why = ffmpegreason(said());
  return why.empty() ? "ffmpeg ended with status " + std::to_string(status) : why;
}

static void closesaid() {
  if (ffmpegsaid) CloseHandle(ffmpegsaid);
  ffmpegsaid = nullptr;
}

// Ends the video encoder; true when it wrote a complete file (or none was begun, with no
// frame), else false with the reason in why.
static bool finishencoder(std::string &why) {
  if (!ffmpeg.hProcess) return rec.frames == 0;
  CloseHandle(tofmpeg);
  tofmpeg = nullptr;
  WaitForSingleObject(ffmpeg.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(ffmpeg.hProcess, &status);
  CloseHandle(ffmpeg.hProcess);
  CloseHandle(ffmpeg.hThread);
  ffmpeg = {};
  bool ok = status == 0;
  if (!ok) why = ffmpegwhy(status);
  if (ok) {  // a whole video, but the encoder had something to say: passed on as it is
    std::string text = said();
    fwrite(text.data(), 1, text.size(), stderr);
  }
  closesaid();
  return ok;
}

// One argument as the C library of the program started splits its command line again.
static std::string quoted(const std::string &arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      slashes++;
      continue;
    }
    out.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
    slashes = 0;
    out += c;
  }
  out.append(2 * slashes, '\\');
  return out + "\"";
}

static void videostart() {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readend, writeend;
  if (!CreatePipe(&readend, &writeend, &inherit, 1 << 20)) writefail(rec.target, strerror(EPIPE));
  SetHandleInformation(writeend, HANDLE_FLAG_INHERIT, 0);
  bool absolute = rec.part.size() >= 2 && (rec.part[1] == ':' || rec.part[0] == '\\' || rec.part[0] == '/');
  std::vector<std::string> args = ffmpegargs(absolute);
  std::string line;
  for (auto &a : args) {
    if (!line.empty()) line += ' ';
    line += quoted(a);
  }
  // its messages are held, to be told in our one line when it fails; standard output stays the demo's own
  char dir[MAX_PATH + 1], name[MAX_PATH + 1];
  if (GetTempPathA(sizeof dir, dir) && GetTempFileNameA(dir, "qff", 0, name)) {
    ffmpegsaid = CreateFileA(
        name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
        CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (ffmpegsaid == INVALID_HANDLE_VALUE) ffmpegsaid = nullptr, DeleteFileA(name);
  }
  HANDLE says = ffmpegsaid ? ffmpegsaid : GetStdHandle(STD_ERROR_HANDLE);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = readend;
  si.hStdOutput = says;
  si.hStdError = says;
  bool started = CreateProcessA(
      ffmpegpath.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &si,
      &ffmpeg);
  DWORD err = GetLastError();
  CloseHandle(readend);
  if (!started) {
    CloseHandle(writeend);
    closesaid();
    ffmpeg = {};
    char text[512] = "";
    FormatMessageA(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, err, 0, text, sizeof text, nullptr);
    text[strcspn(text, "\r\n")] = 0;
    std::string why = "ffmpeg does not start: ";
    writefail(rec.target, why.append(text).c_str());
  }
  tofmpeg = writeend;
}

static void videoframe() {
  if (rec.frames == 1) videostart();
  const uint8_t *out = videorgb();
  for (DWORD done = 0, n; done < videorgbsize; done += n) {
    if (!WriteFile(tofmpeg, out + done, DWORD(videorgbsize - done), &n, nullptr) || n == 0) {
      std::string why;
      finishencoder(why);
      writefail(rec.target, why.c_str());
    }
  }
}

static void videocheck(const char *setting) {
  if ((ffmpegpath = onpath("ffmpeg.exe")).empty())
    devfail("QUELT_RECORD=%s: recording video needs ffmpeg.exe, which is not on PATH, "
            "or record a GIF or PNG frames instead",
            setting);
}

// The part file is made; ffmpeg opens it again to write it, which our handle would not share.
static void videobegin(int fd) { _close(fd); }

static bool videoend(bool, std::string &why) { return finishencoder(why); }

static const char *const videoendings[] = {".mp4", ".mkv", ".webm", nullptr};
const recordkind videokind = {
    .endings = videoendings, .check = videocheck, .begin = videobegin, .frame = videoframe, .end = videoend};

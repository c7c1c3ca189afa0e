// ffmpeg.cpp - a stand-in for ffmpeg.exe in the tests of the Windows build, put on its PATH:
// what STANDIN says it does. take: says its arguments on standard error, one a line, and
// copies standard input to the file its last argument names (after "file:"); full: takes them
// too, then says the disk is full and fails; fail: says an encoder is missing and fails;
// status: ends with status 3, saying nothing.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv) {
  _setmode(0, _O_BINARY);
  _setmode(2, _O_BINARY);  // lines end as on Linux
  const char *how = getenv("STANDIN");
  std::string mode = how ? how : "take", out = argc > 1 ? argv[argc - 1] : "";
  if (out.rfind("file:", 0) == 0) out = out.substr(5);
  if (mode == "fail") return fputs("Unknown encoder 'libx264'\n", stderr), 1;
  if (mode == "status") return 3;
  if (mode == "take")
    for (int k = 1; k < argc; k++) fprintf(stderr, "%s\n", argv[k]);
  FILE *f = fopen(out.c_str(), "wb");
  if (!f) return fprintf(stderr, "%s: cannot be opened\n", out.c_str()), 1;
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, stdin)) > 0;) fwrite(buf, 1, n, f);
  if (fclose(f) != 0) return fprintf(stderr, "%s: cannot be written\n", out.c_str()), 1;
  if (mode == "full")
    return fprintf(stderr, "Error writing trailer of file:%s: No space left on device\n", out.c_str()), 1;
  return 0;
}

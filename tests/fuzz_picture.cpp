// fuzz_picture.cpp - libFuzzer target: arbitrary bytes as quelt.bmp, through the whole reader.
// Linked with --wrap=open (the picture is a memory file), --wrap=exit and --wrap=_exit (a
// refused file comes back here instead of ending the fuzzer, also once a failure has been
// seen and the next one takes the short way out) and --wrap=malloc (fresh picture buffers are filled
// with a pattern). Nothing may crash or read out of bounds, and an accepted file loads the same
// colours and texels whatever the fresh buffers held: no buffer is used half-filled.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "device/host/host.h"
#include "quelt.h"

static const uint8_t *data;
static size_t size;
static jmp_buf back;
static bool inside;  // the reader is running: exit() comes back here

static int fill;  // what fresh picture buffers hold

extern "C" void *__real_malloc(size_t n);
extern "C" void *__wrap_malloc(size_t n) {
  void *p = __real_malloc(n);
  if (p && inside && (n == 1024 || n == 16384)) memset(p, fill, n);
  return p;
}

extern "C" int __real_open(const char *path, int flags, ...);
extern "C" void __real_exit(int status);
extern "C" void __real__exit(int status);

// quelt.bmp is a memory file holding the input, read as a regular file is.
extern "C" int __wrap_open(const char *path, int flags, ...) {
  if (!inside || strcmp(path, "quelt.bmp")) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = flags & (O_CREAT | O_TMPFILE) ? va_arg(ap, mode_t) : 0;
    va_end(ap);
    return __real_open(path, flags, mode);
  }
  int fd = memfd_create("quelt.bmp", 0);
  if (fd < 0 || write(fd, data, size) != ssize_t(size) || lseek(fd, 0, SEEK_SET) != 0) abort();
  return fd;
}

extern "C" void __wrap_exit(int status) {
  if (inside) longjmp(back, status ? status : -1);
  __real_exit(status);
}

extern "C" void __wrap__exit(int status) {
  if (inside) longjmp(back, status ? status : -1);
  __real__exit(status);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  setenv("QUELT_DISPLAY", "none", 1);
  unsetenv("QUELT_RECORD");
  unsetenv("QUELT_FRAMES");
  return 0;
}

// One run of the reader; true when it took the file, with its colours and texels.
static bool load(uint8_t *colours, uint8_t *texels) {
  devreset();  // a refusal ended the last run: a machine as at power-on
  setmode(0x13);
  inside = true;
  int status = setjmp(back);
  if (status == 0) {
    readpalette();
    loadpalette();
    free(pal);
    pal = nullptr;
    readtexture();
    inside = false;
    memcpy(colours, vm.dac, 768);
    memcpy(texels, image, 16384);
  } else {
    inside = false;
    if (pf) fclose(pf);
    pf = nullptr;
    free(pal);
    pal = nullptr;
  }
  free(image);
  image = nullptr;
  return status == 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *d, size_t n) {
  data = d, size = n;
  static uint8_t colours[2][768], texels[2][16384];
  fill = 0x00;
  bool took = load(colours[0], texels[0]);
  fill = 0xFF;
  if (load(colours[1], texels[1]) != took) abort();
  if (took && (memcmp(colours[0], colours[1], 768) || memcmp(texels[0], texels[1], 16384))) abort();
  return 0;
}

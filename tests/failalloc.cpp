// failalloc.cpp - lets a test make one allocation fail, and count what is asked for: the binary is
// linked with --wrap=malloc and --wrap=calloc, since an optimising compiler turns a malloc followed
// by a memset to zero of the whole block into one calloc.
#include <cstddef>

extern "C" void *__real_malloc(size_t size);
extern "C" void *__real_calloc(size_t count, size_t size);

size_t failsize;   // the next malloc or calloc of exactly this many bytes returns null (0: none)
size_t allocated;  // the bytes asked for by malloc and calloc so far, all told

extern "C" void *__wrap_malloc(size_t size) {
  if (failsize && size == failsize) {
    failsize = 0;
    return nullptr;
  }
  allocated += size;
  return __real_malloc(size);
}

extern "C" void *__wrap_calloc(size_t count, size_t size) {
  size_t total;
  if (failsize && !__builtin_mul_overflow(count, size, &total) && total == failsize) {
    failsize = 0;
    return nullptr;
  }
  allocated += count * size;
  return __real_calloc(count, size);
}

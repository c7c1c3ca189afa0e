// failalloc.cpp - lets a test make one malloc fail: the binary is linked with --wrap=malloc.
#include <cstddef>

extern "C" void *__real_malloc(size_t size);

size_t failsize;  // the next malloc of exactly this many bytes returns null (0: none)

extern "C" void *__wrap_malloc(size_t size) {
  if (failsize && size == failsize) {
    failsize = 0;
    return nullptr;
  }
  return __real_malloc(size);
}

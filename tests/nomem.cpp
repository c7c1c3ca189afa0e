// nomem.cpp - for the test build of the program only: QUELT_TEST_NOMEM=N makes every malloc
// of exactly N bytes fail (the program is linked with --wrap=malloc).
#include <cstdlib>

extern "C" void *__real_malloc(size_t size);

extern "C" void *__wrap_malloc(size_t size) {
  static long fail = [] {
    const char *s = getenv("QUELT_TEST_NOMEM");
    return s ? atol(s) : 0L;
  }();
  if (fail > 0 && size == size_t(fail)) return nullptr;
  return __real_malloc(size);
}

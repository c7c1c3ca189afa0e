// nomem.cpp - for the test build of the program only: QUELT_TEST_NOMEM=N makes every malloc
// or calloc of exactly N bytes fail (the program is linked with --wrap=malloc and --wrap=calloc:
// an optimising compiler turns a malloc followed by a memset to zero of the whole block into a calloc).
#include <cstdlib>

extern "C" void *__real_malloc(size_t size);
extern "C" void *__real_calloc(size_t count, size_t size);

static bool fails(size_t size) {
  static long fail = [] {
    const char *s = getenv("QUELT_TEST_NOMEM");
    return s ? atol(s) : 0L;
  }();
  return fail > 0 && size == size_t(fail);
}

extern "C" void *__wrap_malloc(size_t size) {
  if (fails(size)) return nullptr;
  return __real_malloc(size);
}

extern "C" void *__wrap_calloc(size_t count, size_t size) {
  size_t total;
  if (!__builtin_mul_overflow(count, size, &total) && fails(total)) return nullptr;
  return __real_calloc(count, size);
}

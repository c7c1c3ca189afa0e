// sdl.cpp - SDL2 opened at run time, so that the displays with no window start without it,
// and run where it is not installed.
#include "sdl.h"

#include <dlfcn.h>

sdlcalls sdl;  // SDL's functions once sdlload has succeeded

bool sdlload(std::string &why) {
  static int state;         // 0 not tried, 1 loaded, -1 failed
  static std::string fail;  // why it failed
  if (state == 0) {
    void *lib = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char *e = dlerror();
      fail = std::string("cannot load SDL2: ") + (e ? e : "libSDL2-2.0.so.0");
    } else {
#define SDLFIND(f)                                                                    \
      if (fail.empty() && !(sdl.f = reinterpret_cast<decltype(sdl.f)>(dlsym(lib, "SDL_" #f)))) \
        fail = "the SDL2 installed lacks SDL_" #f;
      SDLCALLS(SDLFIND)
#undef SDLFIND
    }
    state = fail.empty() ? 1 : -1;
  }
  if (state < 0) why = fail;
  return state > 0;
}

// A key's code from its name, for the key table, which runs in tests without a window too.
extern "C" SDL_Keycode SDL_GetKeyFromName(const char *name) {
  std::string why;
  return sdlload(why) ? sdl.GetKeyFromName(name) : SDLK_UNKNOWN;
}

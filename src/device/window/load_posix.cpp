// load_posix.cpp - what the window displays find at run time on a POSIX system: SDL2 (so that
// the displays with no window start without it, and run where it is not installed), the
// Wayland client library SDL will use, and a GPU's device node.
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstring>

#include "parts.h"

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
#define SDLFIND(f)                                                                         \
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

void waylandlog(void (*log)(const char *fmt, va_list ap)) {
  void *w = dlopen("libwayland-client.so.0", RTLD_LAZY | RTLD_LOCAL);  // the copy SDL will load
  using logger = void (*)(const char *, va_list);
  auto set = w ? reinterpret_cast<void (*)(logger)>(dlsym(w, "wl_log_set_handler_client")) : nullptr;
  if (set) set(log);
}

// A GPU's device node: without one, OpenGL here can only be a software rasterizer, and is
// not even started (it costs tens of milliseconds).
bool gpunode() {
  if (DIR *d = opendir("/dev/dri")) {
    bool found = false;
    while (dirent *e = readdir(d)) found |= !strncmp(e->d_name, "renderD", 7) || !strncmp(e->d_name, "card", 4);
    closedir(d);
    if (found) return true;
  }
  return access("/dev/nvidia0", F_OK) == 0 || access("/dev/dxg", F_OK) == 0;
}

// wayland_posix.cpp - what a Wayland display offers, asked before SDL connects to it: the
// client library SDL will use, loaded at run time, and the display's globals read once.
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "parts.h"

// The client library's objects are opaque; these are the few of its calls used here, as
// wayland-client-core.h declares them. Its registry's listener, and the display's request
// that makes the registry, are as wayland-client-protocol.h has them (its inlines
// wl_display_get_registry and wl_registry_add_listener are these calls).
struct wl_display;
struct wl_proxy;
struct wl_interface;
namespace {
struct registrylistener {  // struct wl_registry_listener
  void (*global)(void *data, wl_proxy *registry, uint32_t name, const char *interface, uint32_t version);
  void (*global_remove)(void *data, wl_proxy *registry, uint32_t name);
};
constexpr uint32_t getregistry = 1;  // WL_DISPLAY_GET_REGISTRY

struct wlcalls {
  wl_display *(*connect)(const char *name);
  void (*disconnect)(wl_display *d);
  int (*roundtrip)(wl_display *d);
  wl_proxy *(*marshalconstructor)(wl_proxy *p, uint32_t opcode, const wl_interface *made, ...);
  int (*addlistener)(wl_proxy *p, void (**listener)(), void *data);
  void (*destroy)(wl_proxy *p);
  const wl_interface *registry;  // wl_registry_interface
};

// The library's calls, or false when it or one of them is missing.
bool wlload(wlcalls &wl) {
  void *lib = dlopen("libwayland-client.so.0", RTLD_LAZY | RTLD_LOCAL);  // the copy SDL will load
  if (!lib) return false;
  auto find = [lib](auto &to, const char *name) {
    to = reinterpret_cast<std::remove_reference_t<decltype(to)>>(dlsym(lib, name));
    return to != nullptr;
  };
  return find(wl.connect, "wl_display_connect") && find(wl.disconnect, "wl_display_disconnect") &&
         find(wl.roundtrip, "wl_display_roundtrip") && find(wl.marshalconstructor, "wl_proxy_marshal_constructor") &&
         find(wl.addlistener, "wl_proxy_add_listener") && find(wl.destroy, "wl_proxy_destroy") &&
         find(wl.registry, "wl_registry_interface");
}

void announced(void *data, wl_proxy *, uint32_t, const char *interface, uint32_t) {
  if (!strcmp(interface, "wl_seat")) *static_cast<bool *>(data) = true;
}
void removed(void *, wl_proxy *, uint32_t) {}
}  // namespace

int waylandseat() {
  // A connection handed over by the compositor can be taken only once: it is left to SDL.
  if (getenv("WAYLAND_SOCKET")) return -1;
  wlcalls wl;
  if (!wlload(wl)) return -1;
  wl_display *d = wl.connect(nullptr);  // WAYLAND_DISPLAY, as SDL connects
  if (!d) return -1;
  bool seat = false;
  static registrylistener listener = {announced, removed};
  int got = -1;
  if (wl_proxy *registry = wl.marshalconstructor(reinterpret_cast<wl_proxy *>(d), getregistry, wl.registry, nullptr)) {
    // the globals come in answer to the registry's making, before the roundtrip's own answer
    if (wl.addlistener(registry, reinterpret_cast<void (**)()>(&listener), &seat) == 0 && wl.roundtrip(d) >= 0)
      got = seat;
    wl.destroy(registry);
  }
  wl.disconnect(d);
  return got;
}

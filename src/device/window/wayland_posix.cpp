// wayland_posix.cpp - the Wayland display's own part of the window: what it offers, asked
// before SDL connects to it, and the frame shown in shared-memory buffers of our own on the
// surface SDL made. The client library is the one SDL uses, loaded at run time.
#include <dlfcn.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "../scale/scale.h"
#include "parts.h"

// The client library's objects are opaque; these are the few of its calls used here, as
// wayland-client-core.h declares them. The listeners, and the requests' and events' numbers,
// are as wayland-client-protocol.h has them (its inlines, such as wl_display_get_registry and
// wl_registry_add_listener, are these calls).
struct wl_display;
struct wl_proxy;
struct wl_interface;
struct wl_event_queue;
namespace {
struct registrylistener {  // struct wl_registry_listener
  void (*global)(void *data, wl_proxy *registry, uint32_t name, const char *interface, uint32_t version);
  void (*global_remove)(void *data, wl_proxy *registry, uint32_t name);
};
struct bufferlistener {  // struct wl_buffer_listener
  void (*release)(void *data, wl_proxy *buffer);
};
constexpr uint32_t getregistry = 1;  // WL_DISPLAY_GET_REGISTRY
constexpr uint32_t bind = 0;         // WL_REGISTRY_BIND
constexpr uint32_t createpool = 0;   // WL_SHM_CREATE_POOL

// WL_SHM_POOL_CREATE_BUFFER and _DESTROY, WL_BUFFER_DESTROY, WL_SURFACE_ATTACH, _DAMAGE,
// _COMMIT and _DAMAGE_BUFFER; WL_SHM_FORMAT_XRGB8888
constexpr uint32_t createbuffer = 0, pooldestroy = 1, bufferdestroy = 0;
constexpr uint32_t attach = 1, damage = 2, commit = 6, damagebuffer = 9;
constexpr uint32_t xrgb8888 = 1;

struct wlcalls {
  wl_display *(*connect)(const char *name);
  void (*disconnect)(wl_display *d);
  int (*roundtrip)(wl_display *d);
  wl_proxy *(*marshalconstructor)(wl_proxy *p, uint32_t opcode, const wl_interface *made, ...);
  int (*addlistener)(wl_proxy *p, void (**listener)(), void *data);
  void (*destroy)(wl_proxy *p);
  const wl_interface *registry;  // wl_registry_interface
  // for the frame: on a queue of our own, so that SDL's dispatching never runs our listeners
  wl_event_queue *(*createqueue)(wl_display *d);
  void (*destroyqueue)(wl_event_queue *q);
  void *(*wrapper)(void *p);
  void (*unwrap)(void *wrapper);
  void (*setqueue)(wl_proxy *p, wl_event_queue *q);
  void (*marshal)(wl_proxy *p, uint32_t opcode, ...);
  wl_proxy *(*versioned)(wl_proxy *p, uint32_t opcode, const wl_interface *made, uint32_t version, ...);
  uint32_t (*version)(wl_proxy *p);
  int (*roundtripqueue)(wl_display *d, wl_event_queue *q);
  int (*dispatchpending)(wl_display *d, wl_event_queue *q);
  int (*prepareread)(wl_display *d, wl_event_queue *q);
  int (*readevents)(wl_display *d);
  void (*cancelread)(wl_display *d);
  int (*fd)(wl_display *d);
  int (*flush)(wl_display *d);
  const wl_interface *shm, *pool, *buffer;  // wl_shm_interface, wl_shm_pool_interface, wl_buffer_interface
};

// The library's calls, or false when it or one of them is missing (those the frame needs, frame).
bool wlload(wlcalls &wl, bool frame = false) {
  void *lib = dlopen("libwayland-client.so.0", RTLD_LAZY | RTLD_LOCAL);  // the copy SDL will load
  if (!lib) return false;
  auto find = [lib](auto &to, const char *name) {
    to = reinterpret_cast<std::remove_reference_t<decltype(to)>>(dlsym(lib, name));
    return to != nullptr;
  };
  bool core = find(wl.connect, "wl_display_connect") && find(wl.disconnect, "wl_display_disconnect") &&
              find(wl.roundtrip, "wl_display_roundtrip") &&
              find(wl.marshalconstructor, "wl_proxy_marshal_constructor") &&
              find(wl.addlistener, "wl_proxy_add_listener") && find(wl.destroy, "wl_proxy_destroy") &&
              find(wl.registry, "wl_registry_interface");
  return core &&
         (!frame ||
          (find(wl.createqueue, "wl_display_create_queue") && find(wl.destroyqueue, "wl_event_queue_destroy") &&
           find(wl.wrapper, "wl_proxy_create_wrapper") && find(wl.unwrap, "wl_proxy_wrapper_destroy") &&
           find(wl.setqueue, "wl_proxy_set_queue") && find(wl.marshal, "wl_proxy_marshal") &&
           find(wl.versioned, "wl_proxy_marshal_constructor_versioned") && find(wl.version, "wl_proxy_get_version") &&
           find(wl.roundtripqueue, "wl_display_roundtrip_queue") &&
           find(wl.dispatchpending, "wl_display_dispatch_queue_pending") &&
           find(wl.prepareread, "wl_display_prepare_read_queue") && find(wl.readevents, "wl_display_read_events") &&
           find(wl.cancelread, "wl_display_cancel_read") && find(wl.fd, "wl_display_get_fd") &&
           find(wl.flush, "wl_display_flush") && find(wl.shm, "wl_shm_interface") &&
           find(wl.pool, "wl_shm_pool_interface") && find(wl.buffer, "wl_buffer_interface")));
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

// --- the frame in buffers of our own ---
//
// SDL's window surface on Wayland is a texture of an OpenGL renderer: each frame the whole
// window is uploaded, drawn (by the CPU, without a GPU) and copied into a buffer of the
// compositor's, and the next frame waits until the compositor has answered for the last one,
// several milliseconds a frame and now and then more than a retrace. Here the scaler writes
// into shared memory the compositor reads, only the picture is marked damaged, and nothing
// waits: a buffer the compositor still holds is not drawn in, and when all of them are held
// the frame is left out.

namespace {
struct shmbuffer {
  wl_proxy *buffer = nullptr;
  uint32_t *pixels = nullptr;
  size_t bytes = 0;
  bool held = false;  // attached and not released by the compositor yet
  scaler picture;     // each buffer's own plan: its borders drawn once
};
constexpr int buffers = 3;  // one shown, one on its way, one drawn in

struct presentation {
  wlcalls wl;
  wl_display *display = nullptr;
  wl_proxy *surface = nullptr;  // SDL's
  wl_event_queue *queue = nullptr;
  wl_proxy *shm = nullptr;
  int w = 0, h = 0;  // the buffers' size
  shmbuffer b[buffers];
};
presentation *on;  // while the frame goes this way

void released(void *data, wl_proxy *) { static_cast<shmbuffer *>(data)->held = false; }
const bufferlistener releaselistener = {released};

void shmannounced(void *data, wl_proxy *registry, uint32_t name, const char *interface, uint32_t) {
  auto *p = static_cast<presentation *>(data);
  if (!strcmp(interface, "wl_shm") && !p->shm)
    p->shm = p->wl.versioned(registry, bind, p->wl.shm, 1, name, "wl_shm", 1u, nullptr);
}

void freebuffer(presentation &p, shmbuffer &s) {
  if (s.buffer) p.wl.marshal(s.buffer, bufferdestroy), p.wl.destroy(s.buffer);
  if (s.pixels) munmap(s.pixels, s.bytes);
  s = shmbuffer{};
}

// A buffer of w x h in memory of its own; false when the memory cannot be had.
bool makebuffer(presentation &p, shmbuffer &s, int w, int h) {
  size_t bytes = size_t(w) * size_t(h) * 4;
  if (bytes > INT32_MAX) return false;
  int fd = memfd_create("quelt-frame", MFD_CLOEXEC);
  if (fd < 0) return false;
  void *m = MAP_FAILED;
  if (ftruncate(fd, off_t(bytes)) == 0) m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (m == MAP_FAILED) {
    close(fd);
    return false;
  }
  wl_proxy *pool = p.wl.marshalconstructor(p.shm, createpool, p.wl.pool, nullptr, fd, int32_t(bytes));
  close(fd);  // the compositor has its own
  wl_proxy *buffer = pool ? p.wl.marshalconstructor(pool, createbuffer, p.wl.buffer, nullptr, 0, w, h, w * 4, xrgb8888)
                          : nullptr;
  if (pool) p.wl.marshal(pool, pooldestroy), p.wl.destroy(pool);  // the buffer keeps the memory
  if (!buffer) {
    munmap(m, bytes);
    return false;
  }
  s.buffer = buffer, s.pixels = static_cast<uint32_t *>(m), s.bytes = bytes, s.held = false;
  p.wl.addlistener(buffer, reinterpret_cast<void (**)()>(const_cast<bufferlistener *>(&releaselistener)), &s);
  return true;
}

// The compositor's releases read, without waiting.
void takereleases(presentation &p) {
  if (p.wl.prepareread(p.display, p.queue) == 0) {
    pollfd f{p.wl.fd(p.display), POLLIN, 0};
    if (poll(&f, 1, 0) > 0) p.wl.readevents(p.display);
    else p.wl.cancelread(p.display);
  }
  p.wl.dispatchpending(p.display, p.queue);
}
}  // namespace

bool waylandup(SDL_Window *win) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (on || !sdl.GetWindowWMInfo(win, &info) || info.subsystem != SDL_SYSWM_WAYLAND) return false;
  auto *p = new presentation;
  p->display = info.info.wl.display, p->surface = reinterpret_cast<wl_proxy *>(info.info.wl.surface);
  if (!wlload(p->wl, true) || !(p->queue = p->wl.createqueue(p->display))) {
    delete p;
    return false;
  }
  static registrylistener listener = {shmannounced, removed};
  if (void *d = p->wl.wrapper(p->display)) {  // the display on our queue, for the registry
    auto *display = static_cast<wl_proxy *>(d);
    p->wl.setqueue(display, p->queue);
    if (wl_proxy *registry = p->wl.marshalconstructor(display, getregistry, p->wl.registry, nullptr)) {
      if (p->wl.addlistener(registry, reinterpret_cast<void (**)()>(&listener), p) == 0)
        p->wl.roundtripqueue(p->display, p->queue);
      p->wl.destroy(registry);
    }
    p->wl.unwrap(d);
  }
  if (!p->shm) {
    p->wl.destroyqueue(p->queue);
    delete p;
    return false;
  }
  on = p;
  return true;
}

bool waylandon() { return on != nullptr; }

bool waylandshow(const frameview &f, int w, int h, bool whole) {
  presentation &p = *on;
  if (w <= 0 || h <= 0) return false;
  if (w != p.w || h != p.h) {  // a new size: new buffers, as they are needed
    for (shmbuffer &s : p.b) freebuffer(p, s);
    p.w = w, p.h = h;
  }
  takereleases(p);
  shmbuffer *s = nullptr;
  for (shmbuffer &c : p.b)
    if (c.buffer && !c.held) s = s ? s : &c;
  for (shmbuffer &c : p.b)
    if (!s && !c.buffer && makebuffer(p, c, w, h)) s = &c;
  if (!s) return false;  // every buffer is the compositor's: this frame is left out
  whole = sharpscale(s->picture, f, s->pixels, w, w, h, false, whole);
  const scaler &r = s->picture;
  p.wl.marshal(p.surface, attach, s->buffer, 0, 0);
  if (p.wl.version(p.surface) >= 4) {
    if (whole) p.wl.marshal(p.surface, damagebuffer, 0, 0, w, h);
    else p.wl.marshal(p.surface, damagebuffer, r.x, r.y, r.w, r.h);
  } else {
    p.wl.marshal(p.surface, damage, 0, 0, INT32_MAX, INT32_MAX);  // in the surface's units: all of it
  }
  p.wl.marshal(p.surface, commit);
  s->held = true;
  p.wl.flush(p.display);
  return true;
}

void waylanddrop() {
  if (!on) return;
  for (shmbuffer &s : on->b) freebuffer(*on, s);
  on->wl.destroy(on->shm);
  on->wl.destroyqueue(on->queue);
  delete on;
  on = nullptr;
}

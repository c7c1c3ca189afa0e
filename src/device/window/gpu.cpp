// gpu.cpp - the window's frame through the GPU: the 320 x 200 frame as a texture,
// repeated the whole number of times each way that covers the picture into a second texture
// (nearest), and that blended to the 4:3 rectangle (linear): the software scaler's sharp look.
#include <cstdlib>
#include <cstring>

#include "../scale/scale.h"
#include "parts.h"

static SDL_Renderer *gpu;   // the renderer, while the frame goes this way
static SDL_Texture *small;  // the 320 x 200 frame
static SDL_Texture *big;    // the frame repeated a whole number of times each way
static int bigw, bigh;      // the size of big

// A renderer that rasterizes in software: OpenGL's name for it, or SDL's own.
static bool software(SDL_Renderer *r) {
  SDL_RendererInfo info;
  if (sdl.GetRendererInfo(r, &info) != 0 || !(info.flags & SDL_RENDERER_ACCELERATED)) return true;
  if (strncmp(info.name, "opengl", 6)) return false;  // opengl, opengles2: ask the driver
  using getstring = const unsigned char *(*)(unsigned);
  auto glstring = reinterpret_cast<getstring>(sdl.GL_GetProcAddress("glGetString"));
  const char *name = glstring ? reinterpret_cast<const char *>(glstring(0x1F01)) : nullptr;  // GL_RENDERER
  if (!name) return true;
  for (const char *soft : {"llvmpipe", "softpipe", "swrast", "SwiftShader"})
    if (strstr(name, soft)) return true;
  return false;
}

static bool forced() {
  const char *driver = getenv("SDL_RENDER_DRIVER");
  return driver && *driver;
}

bool gpuwanted() { return forced() || gpunode(); }

bool gpuup(SDL_Window *win) {
  if (!gpuwanted()) return false;
  gpu = sdl.CreateRenderer(win, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE);
  if (gpu && (forced() || !software(gpu)))
    small = sdl.CreateTexture(gpu, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, 320, 200);
  if (small && sdl.SetTextureScaleMode(small, SDL_ScaleModeNearest) == 0) return true;
  gpudrop();
  return false;
}

bool gpuon() { return gpu; }

void gpudrop() {
  if (big) sdl.DestroyTexture(big);
  if (small) sdl.DestroyTexture(small);
  if (gpu) sdl.DestroyRenderer(gpu);
  big = small = nullptr, gpu = nullptr, bigw = bigh = 0;
}

// Into the small texture, repeated into the big one, blended from there to the picture's
// rectangle of what the renderer really draws on; no vsync.
void gpushow(const frameview &f) {
  int ow = 0, oh = 0, x, y, w, h;
  if (sdl.GetRendererOutputSize(gpu, &ow, &oh) != 0) return;
  picturerect(ow, oh, x, y, w, h);
  void *pixels;
  int pitch;
  if (sdl.LockTexture(small, nullptr, &pixels, &pitch) != 0) return;
  uint32_t colours[256];
  palette32(f, colours);
  for (int row = 0; row < 200; row++) {
    uint32_t *line = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(pixels) + size_t(row) * pitch);
    for (int col = 0; col < 320; col++) line[col] = colours[f.pixels[row * f.pitch + col]];
  }
  sdl.UnlockTexture(small);
  int kx = (w + 319) / 320, ky = (h + 199) / 200;  // as the software scaler repeats
  if (w > 0 && h > 0 && (bigw != 320 * kx || bigh != 200 * ky)) {
    if (big) sdl.DestroyTexture(big);
    big = sdl.CreateTexture(gpu, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_TARGET, 320 * kx, 200 * ky);
    bigw = big ? 320 * kx : 0, bigh = big ? 200 * ky : 0;
    if (big) sdl.SetTextureScaleMode(big, SDL_ScaleModeLinear);
  }
  if (big) {
    sdl.SetRenderTarget(gpu, big);
    sdl.RenderCopy(gpu, small, nullptr, nullptr);
    sdl.SetRenderTarget(gpu, nullptr);
  }
  sdl.SetRenderDrawColor(gpu, 0, 0, 0, 255);
  sdl.RenderClear(gpu);
  SDL_Rect to{x, y, w, h};
  if (big && w > 0 && h > 0) sdl.RenderCopy(gpu, big, nullptr, &to);
  sdl.RenderPresent(gpu);
}

// sdl.h - SDL2 loaded at run time, only by the displays that open a window: its functions
// used here, as pointers in one table filled by sdlload. Types and constants from SDL's headers.
#pragma once
#include <SDL.h>
#include <SDL_syswm.h>

#include <string>

#define SDLCALLS(X)             \
  X(InitSubSystem)              \
  X(QuitSubSystem)              \
  X(Quit)                       \
  X(SetHint)                    \
  X(GetError)                   \
  X(GetCurrentVideoDriver)      \
  X(GetDesktopDisplayMode)      \
  X(GetDisplayBounds)           \
  X(GetWindowDisplayIndex)      \
  X(CreateWindow)               \
  X(CreateWindowFrom)           \
  X(DestroyWindow)              \
  X(GetWindowFlags)             \
  X(ShowWindow)                 \
  X(GetWindowSize)              \
  X(GL_GetDrawableSize)         \
  X(SetWindowFullscreen)        \
  X(SetWindowBordered)          \
  X(SetWindowSize)              \
  X(SetWindowPosition)          \
  X(GetWindowWMInfo)            \
  X(StartTextInput)             \
  X(WaitEventTimeout)           \
  X(PollEvent)                  \
  X(GetKeyName)                 \
  X(GetKeyFromName)             \
  X(GetWindowSurface)           \
  X(LockSurface)                \
  X(UnlockSurface)              \
  X(UpdateWindowSurface)        \
  X(UpdateWindowSurfaceRects)   \
  X(CreateRGBSurfaceWithFormat) \
  X(FreeSurface)                \
  X(UpperBlit)                  \
  X(CreateRenderer)             \
  X(DestroyRenderer)            \
  X(GetRendererInfo)            \
  X(GetRendererOutputSize)      \
  X(GL_GetProcAddress)          \
  X(CreateTexture)              \
  X(DestroyTexture)             \
  X(SetTextureScaleMode)        \
  X(LockTexture)                \
  X(UnlockTexture)              \
  X(SetRenderTarget)            \
  X(SetRenderDrawColor)         \
  X(RenderClear)                \
  X(RenderCopy)                 \
  X(RenderPresent)

// SDL's functions by their names without the SDL_ prefix: sdl.CreateWindow(...).
struct sdlcalls {
#define SDLPOINTER(f) decltype(&SDL_##f) f;  // NOLINT(bugprone-macro-parentheses): f is a name declared
  SDLCALLS(SDLPOINTER)
#undef SDLPOINTER
};
extern sdlcalls sdl;

// Loads SDL2 once; false with why set when it is not installed or lacks a function used here.
bool sdlload(std::string &why);

// SDL, loaded when the live window opens rather than by every start of the
// program: it and the libraries it needs cost each offline run more than a
// few frames do. The window calls SDL through the table below, each entry
// typed as the function it stands for.
#pragma once

#include <SDL.h>

#include <string>

namespace preview {

// Every SDL function the live window calls (SDL_BlitSurface is a name for
// SDL_UpperBlit).
// clang-format off
#define QUORVEL_SDL_FUNCTIONS(F)                                                                 \
  F(SDL_CreateRGBSurfaceWithFormatFrom) F(SDL_CreateWindow) F(SDL_DestroyWindow)                 \
  F(SDL_EventState) F(SDL_FreeSurface) F(SDL_GetCurrentVideoDriver)                              \
  F(SDL_GetDisplayUsableBounds) F(SDL_GetError) F(SDL_GetWindowDisplayIndex)                     \
  F(SDL_GetWindowFlags) F(SDL_GetWindowPosition) F(SDL_GetWindowSize) F(SDL_GetWindowSurface)    \
  F(SDL_Init) F(SDL_MasksToPixelFormatEnum) F(SDL_PollEvent) F(SDL_Quit) F(SDL_SetHint)          \
  F(SDL_SetWindowPosition) F(SDL_SetWindowSize) F(SDL_SetWindowTitle) F(SDL_UpdateWindowSurface) \
  F(SDL_UpperBlit) F(SDL_WaitEventTimeout) F(SDL_free)
// clang-format on

struct SdlLibrary {
#define QUORVEL_SDL_ENTRY(name) decltype(&::name) name = nullptr;
  QUORVEL_SDL_FUNCTIONS(QUORVEL_SDL_ENTRY)
#undef QUORVEL_SDL_ENTRY
};

// Loads the library the first time; false, with the reason in error, when
// it or one of its functions is missing. The window calls it before
// anything else.
bool LoadSdl(std::string& error);

// The functions, loaded at the first call. The process ends with a message
// when they cannot be: the window calls LoadSdl first, to report that as an
// error of its own.
const SdlLibrary& Sdl();

}  // namespace preview

// The layout of the host's memory as the module knows it: the shape of the
// few structures of the game engine and its Allegro 4.0 library that it
// touches, and the fixed addresses of the supported engine build. Every host routine takes its
// arguments on the stack, last pushed first, and the caller removes them (the default here).
#pragma once

#include <cstddef>
#include <cstdint>

struct HostBitmap;

// The screen method: called by the host with the bitmap once per presented
// frame.
using ScreenMethod = int32_t (*)(HostBitmap* bitmap);

// A bitmap's method table, as far as the module reads it.
struct HostMethodTable {
  int32_t colourDepth;
  int32_t maskColour;
  void* unused[2];
  ScreenMethod screenMethod;
};

// A bitmap, as far as the module reads it.
struct HostBitmap {
  int32_t width;
  int32_t height;
  int32_t clipping[5];
  HostMethodTable* methods;
};

// The engine's record of the frame being presented.
struct FrameInfo {
  int32_t width;
  int32_t height;
  int32_t unused1[2];
  int32_t colourDepth;
  int32_t unused2[4];
  HostBitmap* frameBitmap;
};

// The host's own byte offsets and sizes in the 32-bit game, for a reader of
// the game's memory (the runner); a native build keeps the same fields in
// their natural 64-bit places.
namespace host32 {
constexpr uint32_t BitmapMethods = 28;
constexpr uint32_t BitmapSize = 32;
constexpr uint32_t TableScreenMethod = 16;
constexpr uint32_t TableSize = 20;
constexpr uint32_t FrameInfoWidth = 0;
constexpr uint32_t FrameInfoHeight = 4;
constexpr uint32_t FrameInfoDepth = 16;
constexpr uint32_t FrameInfoBitmap = 36;
constexpr uint32_t FrameInfoSize = 40;
}  // namespace host32

static_assert(sizeof(void*) != 4 || offsetof(HostBitmap, methods) == host32::BitmapMethods);
static_assert(sizeof(void*) != 4 || sizeof(HostBitmap) == host32::BitmapSize);
static_assert(sizeof(void*) != 4 ||
              offsetof(HostMethodTable, screenMethod) == host32::TableScreenMethod);
static_assert(sizeof(void*) != 4 || sizeof(HostMethodTable) == host32::TableSize);
static_assert(offsetof(FrameInfo, width) == host32::FrameInfoWidth);
static_assert(offsetof(FrameInfo, height) == host32::FrameInfoHeight);
static_assert(offsetof(FrameInfo, colourDepth) == host32::FrameInfoDepth);
static_assert(sizeof(void*) != 4 || offsetof(FrameInfo, frameBitmap) == host32::FrameInfoBitmap);
static_assert(sizeof(void*) != 4 || sizeof(FrameInfo) == host32::FrameInfoSize);

// Engine image of the supported build.
constexpr uintptr_t EngineStateCellAddress = 0x4B5B4C;
constexpr uint32_t FrameSourceOffsetValue = 0x5CCC;
constexpr uintptr_t EngineFrameRoutineAddress = 0x44EEB0;

// Allegro library: the module name and the ordinal of the screen cell.
constexpr const char AllegroModuleName[] = "Alleg40.Dll";
constexpr uint16_t ScreenCellOrdinal = 582;

using EngineFrameRoutine = FrameInfo* (*)(int32_t frameSource, int32_t zero);
using CreateBitmapExRoutine = HostBitmap* (*)(int32_t depth, int32_t width, int32_t height);
using ClearToColorRoutine = void (*)(HostBitmap* bitmap, int32_t colour);
using DrawSpriteRoutine = void (*)(HostBitmap* dest, HostBitmap* sprite, int32_t x, int32_t y);
using PivotScaledSpriteRoutine = void (*)(HostBitmap* dest, HostBitmap* sprite, int32_t x,
                                          int32_t y, int32_t cx, int32_t cy, int32_t angle,
                                          int32_t scale);

// The game engine and its Allegro library in emulated memory: the engine's
// image at the fixed addresses (the state cell in a page of its own, the
// frame routine a stand-in at its address), its bitmaps in the 32-bit layout
// the module reads (state/host_layout.h), and "Alleg40.Dll" with the four
// drawing routines and the screen cell (allegro.cpp).
#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <vector>

#include "runner/system/context.h"
#include "runner/system/library.h"

namespace runner {

// The drawing "Alleg40.Dll" forwards to; every bitmap it sees is a native
// one of its own (null when it keeps none).
class DrawingBackend {
 public:
  virtual ~DrawingBackend() = default;
  virtual void* CreateBitmap(int32_t depth, int32_t width, int32_t height) = 0;
  virtual void ClearToColor(void* bitmap, int32_t colour) = 0;
  virtual void DrawSprite(void* dest, void* sprite, int32_t x, int32_t y) = 0;
  virtual void PivotScaledSprite(void* dest, void* sprite, int32_t x, int32_t y, int32_t cx,
                                 int32_t cy, int32_t angle, int32_t scale) = 0;
};

// One call of a drawing routine of "Alleg40.Dll", with emulated addresses.
struct DrawCall {
  enum class Kind { CreateBitmapEx, ClearToColor, DrawSprite, PivotScaledSprite };
  Kind kind;
  uint32_t dest;    // create_bitmap_ex: the bitmap made (0 when none)
  uint32_t sprite;  // 0 when the routine takes none
  int32_t args[6];  // the integer arguments in order, the rest 0
};

class Engine : public Library {
 public:
  explicit Engine(Context& context) : Library("the engine"), c_(context) {}
  // Nothing the DLL imports: the engine's image and records, made here.
  std::vector<StandIn> StandIns() override;

  // Adds "Alleg40.Dll" to the simulated module list, its four drawing
  // routines by name and (withScreenCell) the screen cell as ordinal 582,
  // each at an emulated address. backend may be null: nothing is drawn.
  void InstallAllegro(DrawingBackend* backend, bool withScreenCell = true);
  // A bitmap of the emulated engine mirroring native (may be null), with a
  // method table of its own whose screen slot holds the host's method.
  uint32_t MirrorBitmap(void* native, int32_t depth, int32_t width, int32_t height);
  void SetScreenCell(uint32_t bitmap);
  uint32_t ScreenCell();
  uint32_t ScreenSlot(uint32_t bitmap);  // the routine in the bitmap's screen slot
  void SetScreenSlot(uint32_t bitmap, uint32_t routine);
  uint32_t HostScreenMethod() const { return hostScreenMethod_; }
  int HostScreenMethodCalls() const { return s_.hostScreenCalls; }
  // The engine image at its fixed addresses: the state cell (0 when
  // hasState is false) and the frame routine answering with a frame record
  // of frameBitmap (0 when frameBitmap is 0).
  void SetEngineFrame(uint32_t frameBitmap, int32_t depth, int32_t width, int32_t height);
  void SetEngineState(bool hasState);
  void SetCreateBitmapFails(bool fails) { s_.createFails = fails; }
  std::vector<DrawCall>& DrawCalls() { return s_.drawCalls; }
  void* NativeBitmap(uint32_t bitmap) const;

  std::any Save() const override;
  void Restore(const std::any& state) override;

  // What a snapshot keeps of the engine.
  struct State {
    std::map<uint32_t, void*> bitmaps;
    std::map<int32_t, uint32_t> sharedTables;
    int hostScreenCalls = 0;
    bool frameKnown = false;
    bool createFails = false;
    std::vector<DrawCall> drawCalls;
  };

 private:
  // A bitmap handed to a drawing routine must be one the library knows.
  uint32_t BitmapOf(const char* routine, uint32_t bitmap);
  uint32_t MakeBitmap(uint32_t table, int32_t width, int32_t height);

  Context& c_;
  DrawingBackend* backend_ = nullptr;
  uint32_t screenCell_ = 0;
  uint32_t hostScreenMethod_ = 0;
  uint32_t engineState_ = 0;
  uint32_t frameInfo_ = 0;
  State s_;
};

}  // namespace runner

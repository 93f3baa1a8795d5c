// A fake of the game engine and its Allegro library, for the programs that
// drive the native module's frames (the tests of the frame hook and
// transform, the setter stress, the frame fuzzer, the runner's differential
// tests). It plays the engine through the engine image at the game's fixed
// addresses, records every call of the four drawing
// routines, owns a screen bitmap whose method table has a host screen
// method, and calls whatever routine is in that table's slot once per frame.
//
// Everything here is touched by one engine thread at a time; a test changes
// it between frames (or before it starts a thread that runs them).
#pragma once

#include <cstdint>
#include <vector>

#include "adjust/screen_adjustment.h"
#include "state/host_layout.h"

namespace testhost {

constexpr int32_t FrameSourceValue = 0x2A17;

enum class CallKind { CreateBitmapEx, ClearToColor, DrawSprite, PivotScaledSprite };

// One call of a drawing routine. Arguments a routine does not take stay 0.
struct DrawingCall {
  CallKind kind;
  HostBitmap* dest;    // clear_to_color: the bitmap
  HostBitmap* sprite;  // create_bitmap_ex: the bitmap it returned (or null)
  int32_t x, y;        // create_bitmap_ex: width, height
  int32_t cx, cy;      // create_bitmap_ex: cx = depth; clear_to_color: cx = colour
  int32_t angle, scale;
};

struct FakeEngine {
  // The engine state block: FrameSourceValue at FrameSourceOffsetValue.
  alignas(8) unsigned char engineState[FrameSourceOffsetValue + 4] = {};
  bool frameRoutineNull = false;  // true: the frame routine hands back null
  int frameRoutineCalls = 0;
  int32_t lastFrameSource = 0;
  int32_t lastFrameZero = -1;

  // The engine's frame: 640 x 480 x 32 unless a test changes it.
  HostMethodTable frameTable = {};
  HostBitmap frameBitmap = {};
  FrameInfo frameInfo = {};

  bool createFails = false;  // create_bitmap_ex hands back null
  std::vector<DrawingCall> calls;
  HostMethodTable createdTable = {};
  HostBitmap createdBitmaps[8] = {};  // handed out in turn, then reused
  int createdCount = 0;

  // The screen bitmap in the ScreenCell, its table and the host's own
  // screen method, which counts its calls.
  HostMethodTable screenTable = {};
  HostBitmap screenBitmap = {};
  HostBitmap* screenCell = nullptr;
  int screenMethodCalls = 0;
  HostBitmap* lastScreenMethodBitmap = nullptr;
};

extern FakeEngine Host;

// Puts the host back to its start (frame found, screen bitmap in the cell,
// host method in its slot), maps the engine image and points it at the host.
void ResetFakeEngine();

// A fresh load of the module (ModuleState, the transform's items), a fresh
// simulated system, and ResetFakeEngine.
void ResetModuleAndHost();

// Fills ModuleState as the attachment does: the engine addresses and the
// host's routines, the adjustment record, flag bits 1 then 0 and 29, and
// both state words 0. Returns the record.
ScreenAdjustment* AttachModule();

// Presents one frame: calls the routine in the slot of the screen bitmap
// that the ScreenCell holds, with that bitmap. Returns its result (-1 when
// there is no bitmap or no routine).
int32_t PresentFrame();

// The host's own screen method and a second one a host may put in the slot.
int32_t HostScreenMethod(HostBitmap* bitmap);
int32_t OtherScreenMethod(HostBitmap* bitmap);

// The slot of the current screen bitmap's table.
ScreenMethod ScreenSlot();
void SetScreenSlot(ScreenMethod method);
void SetScreenCell(HostBitmap* bitmap);

// Calls of one kind, in order.
std::vector<DrawingCall> CallsOf(CallKind kind);

}  // namespace testhost

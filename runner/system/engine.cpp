/*
 * Builds the engine's state cell, frame record and bitmaps as blocks of emulated memory and
 * registers the two host routines that emulated code may call. StandIns has to run first, because
 * the setters write through the addresses it allocates. SetEngineFrame also sets a flag that the
 * frame routine reads at each call. Save and Restore carry the State struct alone; the block
 * addresses stay outside it.
 */
#include "runner/system/engine.h"

#include "state/host_layout.h"

namespace runner {

namespace {

constexpr int32_t FrameSourceValue = 0x2A17;

}  // namespace

std::vector<StandIn> Engine::StandIns() {
  Cpu& cpu = c_.machine;
  cpu.Map(EngineStateCellAddress, 4, false);
  hostScreenMethod_ = cpu.AddStandIn(
      "the host's screen method", Convention::Cdecl, 0,
      [this](const StandInArgs&) { return static_cast<uint32_t>(++s_.hostScreenCalls); });
  cpu.AddStandInAt(EngineFrameRoutineAddress, "the engine's frame routine", Convention::Cdecl, 0,
                   [this, &cpu](const StandInArgs& a) {
                     if (a.Int(0) != FrameSourceValue || a[1] != 0)
                       cpu.Fault("the engine's frame routine was called with (" +
                                 std::to_string(a.Int(0)) + ", " + std::to_string(a[1]) +
                                 ") instead of the frame source and 0");
                     // The record's address is the same at each call, so a new frame overwrites
                     // the old one in place.
                     return s_.frameKnown ? frameInfo_ : 0u;
                   });
  engineState_ = cpu.Blocks().Allocate(FrameSourceOffsetValue + 4);
  cpu.Write32(engineState_ + FrameSourceOffsetValue, FrameSourceValue);
  frameInfo_ = cpu.Blocks().Allocate(host32::FrameInfoSize);
  screenCell_ = cpu.Blocks().Allocate(4);
  SetEngineState(true);
  return {};
}

void Engine::SetEngineState(bool hasState) {
  c_.machine.Write32(EngineStateCellAddress, hasState ? engineState_ : 0);
}

void Engine::SetEngineFrame(uint32_t frameBitmap, int32_t depth, int32_t width, int32_t height) {
  Cpu& cpu = c_.machine;
  // This flag alone decides what the frame routine answers: with a bitmap of 0 the record is still
  // written, but the routine returns 0.
  s_.frameKnown = frameBitmap != 0;
  cpu.Write32(frameInfo_ + host32::FrameInfoWidth, static_cast<uint32_t>(width));
  cpu.Write32(frameInfo_ + host32::FrameInfoHeight, static_cast<uint32_t>(height));
  cpu.Write32(frameInfo_ + host32::FrameInfoDepth, static_cast<uint32_t>(depth));
  cpu.Write32(frameInfo_ + host32::FrameInfoBitmap, frameBitmap);
}

uint32_t Engine::MirrorBitmap(void* native, int32_t depth, int32_t width, int32_t height) {
  Cpu& cpu = c_.machine;
  const uint32_t table = cpu.Blocks().Allocate(host32::TableSize);
  if (!table) cpu.Fault("the runner's arena is full");
  cpu.Write32(table, static_cast<uint32_t>(depth));
  cpu.Write32(table + host32::TableScreenMethod, hostScreenMethod_);
  const uint32_t bitmap = MakeBitmap(table, width, height);
  // Entered even when native is null, so BitmapOf accepts the bitmap although NativeBitmap gives
  // null for it, as it does for an unknown address.
  s_.bitmaps[bitmap] = native;
  return bitmap;
}

// A bitmap record with its method table: the width, height, clip and line
// fields as Allegro lays them out.
uint32_t Engine::MakeBitmap(uint32_t table, int32_t width, int32_t height) {
  Cpu& cpu = c_.machine;
  const uint32_t bitmap = cpu.Blocks().Allocate(host32::BitmapSize);
  if (!bitmap) cpu.Fault("the runner's arena is full");
  // The clip flag is on and the clip's right and bottom edges are exclusive: 320 by 200 gives 320,
  // 200, 1, 0, 320, 0, 200.
  const int32_t fields[7] = {width, height, 1, 0, width, 0, height};
  cpu.Write(bitmap, fields, sizeof fields);
  cpu.Write32(bitmap + host32::BitmapMethods, table);
  return bitmap;
}

void Engine::SetScreenCell(uint32_t bitmap) { c_.machine.Write32(screenCell_, bitmap); }
uint32_t Engine::ScreenCell() { return c_.machine.Read32(screenCell_); }
uint32_t Engine::ScreenSlot(uint32_t bitmap) {
  Cpu& cpu = c_.machine;
  return cpu.Read32(cpu.Read32(bitmap + host32::BitmapMethods) + host32::TableScreenMethod);
}
// Writes into the table the bitmap points to, not into the bitmap, so the change shows on any
// other bitmap that uses the same table.
void Engine::SetScreenSlot(uint32_t bitmap, uint32_t routine) {
  Cpu& cpu = c_.machine;
  cpu.Write32(cpu.Read32(bitmap + host32::BitmapMethods) + host32::TableScreenMethod, routine);
}

void* Engine::NativeBitmap(uint32_t bitmap) const {
  auto found = s_.bitmaps.find(bitmap);
  return found == s_.bitmaps.end() ? nullptr : found->second;
}

uint32_t Engine::BitmapOf(const char* routine, uint32_t bitmap) {
  if (!s_.bitmaps.count(bitmap))
    c_.machine.Fault(std::string(routine) + " was handed " + std::to_string(bitmap) +
                     ", which is no bitmap of Alleg40.Dll");
  return bitmap;
}

std::any Engine::Save() const { return s_; }

// A state of another type makes the cast throw before s_ is touched.
void Engine::Restore(const std::any& state) { s_ = std::any_cast<const State&>(state); }

}  // namespace runner

#include <cstdint>
#include <cstring>

#include "render/frame_hook.h"
#include "state/module_state.h"

// The engine's cells are read bytewise: in a native build the state cell
// holds a pointer at an address that is aligned for 32 bits only.
int32_t LookupFrameSource() {
  uintptr_t state = 0;
  std::memcpy(&state, reinterpret_cast<const void*>(ModuleState.engineStateCell), sizeof state);
  if (!state) return 0;
  int32_t frameSource = 0;
  std::memcpy(&frameSource, reinterpret_cast<const char*>(state) + ModuleState.frameSourceOffset,
              sizeof frameSource);
  const auto frameRoutine = reinterpret_cast<EngineFrameRoutine>(ModuleState.engineFrameRoutine);
  FrameInfo* const frameInfo = frameRoutine(frameSource, 0);
  if (!frameInfo) return 0;
  FrameTransform.frameInfo = frameInfo;
  FrameTransform.frameBitmap = frameInfo->frameBitmap;
  return 1;
}

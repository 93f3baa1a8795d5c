#include "preview/stage/engine_frame.h"

#include <cstdint>
#include <cstring>

#include "native/engine_image.h"

namespace preview {

namespace {

// The value the engine keeps in its state block for the frame routine;
// any other value is answered with no frame.
constexpr int32_t FrameSource = 0x51DE;

alignas(8) unsigned char engineState[FrameSourceOffsetValue + sizeof(int32_t)];
FrameInfo frameInfo;

FrameInfo* HostFrameRoutine(int32_t frameSource, int32_t zero) {
  return frameSource == FrameSource && zero == 0 ? &frameInfo : nullptr;
}

}  // namespace

bool StartEngineImage(HostBitmap* frameBitmap, int depth, int width, int height,
                      std::string& error) {
  if (!native::MapEngineImage()) {
    error = "the engine's fixed addresses (0x44EEB0, 0x4B5B4C) are taken in this process";
    return false;
  }
  frameInfo = FrameInfo{};
  frameInfo.width = width;
  frameInfo.height = height;
  frameInfo.colourDepth = depth;
  frameInfo.frameBitmap = frameBitmap;
  std::memcpy(engineState + FrameSourceOffsetValue, &FrameSource, sizeof FrameSource);
  native::SetEngineFrameRoutine(&HostFrameRoutine);
  native::SetEngineState(engineState);
  return true;
}

}  // namespace preview

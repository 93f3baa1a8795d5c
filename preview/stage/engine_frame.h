// The engine's side of the frame lookup: the state block behind the state
// cell at its fixed address, the frame routine behind the jump at its fixed
// address, and the frame record that routine answers with.
#pragma once

#include <string>

#include "state/host_layout.h"

namespace preview {

// Maps the engine image and points it at the host's state block and frame
// routine, whose frame record describes frameBitmap. False with the reason
// when the fixed addresses cannot be mapped.
bool StartEngineImage(HostBitmap* frameBitmap, int depth, int width, int height,
                      std::string& error);

}  // namespace preview

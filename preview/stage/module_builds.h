// The two builds behind the Module interface; only stage/ sees them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "adjust/screen_adjustment.h"
#include "preview/stage/module.h"

namespace preview {

std::unique_ptr<Module> MakeNativeModule();
std::unique_ptr<Module> MakeDllModule(const std::string& path, std::vector<uint8_t> image,
                                      bool recordable);

// The preview's snapshot of a record, from either build's copy of it.
AdjustmentCopy CopyRecord(const ScreenAdjustment& record);

}  // namespace preview

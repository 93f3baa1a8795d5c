// The two builds behind the Module interface; only engine/ sees them.
#pragma once

#include <memory>
#include <string>

#include "preview/engine/module.h"

namespace preview {

std::unique_ptr<Module> MakeNativeModule();
std::unique_ptr<Module> MakeDllModule(const std::string& path);

}  // namespace preview

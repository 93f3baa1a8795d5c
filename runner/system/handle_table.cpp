#include "runner/system/handle_table.h"

namespace runner {

namespace {

// Handles at and above this value are the table's; below it, the desktop's.
constexpr uintptr_t FirstTableHandle = 0x00C00000;

}  // namespace

void* HandleTable::Native(uint32_t handle) const {
  auto found = objects_.find(handle);
  if (found != objects_.end()) return found->second;
  return reinterpret_cast<void*>(static_cast<uintptr_t>(handle));
}

uint32_t HandleTable::Emulated(void* native) {
  if (!native) return 0;
  const auto value = reinterpret_cast<uintptr_t>(native);
  auto found = handles_.find(native);
  if (found != handles_.end()) return found->second;
  if (value < FirstTableHandle) return static_cast<uint32_t>(value);
  const uint32_t handle = next_;
  next_ += 4;
  objects_[handle] = native;
  handles_[native] = handle;
  return handle;
}

}  // namespace runner

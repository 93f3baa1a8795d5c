#include "runner/system/handle_table.h"

namespace runner {

namespace {

// Handles at and above this value are the table's; below it, the desktop's.
constexpr uintptr_t FirstTableHandle = 0x00C00000;

}  // namespace

void* HandleTable::Host(uint32_t handle) const {
  auto found = hosts_.find(handle);
  if (found != hosts_.end()) return found->second;
  return reinterpret_cast<void*>(static_cast<uintptr_t>(handle));
}

uint32_t HandleTable::Emulated(void* host) {
  if (!host) return 0;
  const auto value = reinterpret_cast<uintptr_t>(host);
  auto found = handles_.find(host);
  if (found != handles_.end()) return found->second;
  if (value < FirstTableHandle) return static_cast<uint32_t>(value);
  const uint32_t handle = next_;
  next_ += 4;
  hosts_[handle] = host;
  handles_[host] = handle;
  return handle;
}

}  // namespace runner

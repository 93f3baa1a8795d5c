/*
 * Defines the one shared state record and reads three of its fields with acquire loads, so a
 * reader also sees what was written before a matching release store.
 */
#include "state/module_state.h"

#include <atomic>

ModuleStateItems ModuleState;

uint32_t LoadModuleFlags() {
  return std::atomic_ref<uint32_t>(ModuleState.flags).load(std::memory_order_acquire);
}

int32_t LoadInitState() {
  return std::atomic_ref<int32_t>(ModuleState.initState).load(std::memory_order_acquire);
}

int32_t LoadEngineVersion() {
  return std::atomic_ref<int32_t>(ModuleState.engineVersion).load(std::memory_order_acquire);
}

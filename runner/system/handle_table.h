// Emulated handles of the simulated platform's objects. Windows and icons
// of the simulated desktop are small numbers already and keep their values;
// modules, events and heaps are native pointers and get a 32-bit handle each.
#pragma once

#include <cstdint>
#include <map>

namespace runner {

class HandleTable {
 public:
  // The native object of an emulated handle (a handle the table never gave
  // out is taken for a small value of the desktop).
  void* Native(uint32_t handle) const;
  // The emulated handle of a native object (0 for null), the same each time.
  uint32_t Emulated(void* native);

 private:
  std::map<uint32_t, void*> objects_;
  std::map<void*, uint32_t> handles_;
  uint32_t next_ = 0x00C00004;
};

}  // namespace runner

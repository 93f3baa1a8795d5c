// A library of the emulated system: the stand-ins it offers the image's
// imports, in a table of its own, and the state it keeps between calls,
// which it saves and restores itself. A new routine is one more row of a
// library's table, in that library's file alone.
#pragma once

#include <any>
#include <cstdint>
#include <string>
#include <vector>

#include "runner/cpu.h"

namespace runner {

// One import the library answers: a routine of ours, or (without a
// routine) a datum at an emulated address.
struct StandIn {
  std::string name;
  Convention convention = Convention::Stdcall;
  int argBytes = 0;
  StandInRoutine routine;
  uint32_t data = 0;
};

class Library {
 public:
  explicit Library(std::string dll) : dll_(std::move(dll)) {}
  virtual ~Library() = default;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // The name the image imports it by, e.g. "KERNEL32.dll".
  const std::string& Dll() const { return dll_; }
  // Its stand-ins, asked once as the process loads; the library may take
  // the memory it keeps here as well.
  virtual std::vector<StandIn> StandIns() = 0;

  // Its state at one moment (empty when it keeps none), to be put back
  // later; the simulated world is saved beside it (Process::Save).
  virtual std::any Save() const { return {}; }
  virtual void Restore(const std::any&) {}

 private:
  std::string dll_;
};

}  // namespace runner

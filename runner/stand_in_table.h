// The native routines ("stand-ins") that the emulated code calls: each
// at an address of its own that is never mapped, so that a call of one
// stops the emulation and the machine runs it natively. The table keeps
// which stand-in each thread called last, for the reports.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace runner {

enum class Convention { Cdecl, Stdcall };

class Cpu;

// The arguments of a stand-in call, read from the emulated stack.
class StandInArgs {
 public:
  StandInArgs(Cpu& cpu, uint32_t esp) : cpu_(cpu), esp_(esp) {}
  uint32_t operator[](int index) const;
  int32_t Int(int index) const { return static_cast<int32_t>((*this)[index]); }
  uint32_t StackPointer() const { return esp_; }

 private:
  Cpu& cpu_;
  uint32_t esp_;  // at the return address
};

using StandInRoutine = std::function<uint32_t(const StandInArgs&)>;

struct StandInEntry {
  std::string name;
  Convention convention;
  int argBytes;  // removed by a stdcall stand-in on return
  StandInRoutine routine;
};

class StandInTable {
 public:
  StandInTable(uint32_t firstAddress, int threads);

  // The next free address of the area.
  uint32_t Add(StandInEntry standIn);
  void AddAt(uint32_t address, StandInEntry standIn);
  bool IsStandIn(uint32_t address) const { return table_.count(address) != 0; }
  // The stand-in at address, noted as thread's last call.
  const StandInEntry& Called(uint32_t address, int thread);

  std::string Last() const { return last_; }
  std::string LastOf(int thread) const { return lastOf_[static_cast<size_t>(thread)]; }
  uint64_t Calls() const { return calls_; }

 private:
  std::map<uint32_t, StandInEntry> table_;
  uint32_t next_;
  std::string last_ = "(none)";
  std::vector<std::string> lastOf_;
  uint64_t calls_ = 0;
};

}  // namespace runner

/*
 * Keeps last-error in emulated memory, per thread, and the call counts, handles and clock
 * natively. Save therefore copies only the native part, and Restore puts it back.
 */
#include "runner/system/context.h"

#include <algorithm>

namespace runner {

namespace {

constexpr uint32_t TebLastError = 0x34;
constexpr uint32_t ReadPiece = 0x10000;

}  // namespace

uint32_t Context::LastError(int thread) {
  return machine.Read32(TebAddress(thread) + TebLastError);
}

void Context::SetLastError(uint32_t code) {
  machine.Write32(TebAddress(machine.CurrentThread()) + TebLastError, code);
}

int Context::CallsOf(const std::string& routine) const {
  auto found = calls_.find(routine);
  return found == calls_.end() ? 0 : found->second;
}

Context::State Context::Save() const {
  return State{calls_, handles, clock, threadHost, emulatedRoutines};
}

// The counters are set in place: the stand-ins hold their cells.
void Context::Restore(const State& state) {
  for (auto& [routine, count] : calls_) {
    auto saved = state.calls.find(routine);
    count = saved == state.calls.end() ? 0 : saved->second;
  }
  for (const auto& [routine, count] : state.calls) calls_[routine] = count;
  handles = state.handles;
  clock = state.clock;
  threadHost = state.threadHost;
  emulatedRoutines = state.emulatedRoutines;
}

std::vector<uint8_t> ReadEmulated(Cpu& machine, uint32_t address, uint32_t size) {
  std::vector<uint8_t> bytes;
  for (uint32_t done = 0; done < size;) {
    const uint32_t piece = std::min(ReadPiece, size - done);
    // Grows only after the previous piece was read: a size of 0x18000 takes pieces of 0x10000 and
    // 0x8000, and a size of 0 reads nothing.
    bytes.resize(size_t{done} + piece);
    machine.Read(address + done, bytes.data() + done, piece);
    done += piece;
  }
  return bytes;
}

}  // namespace runner

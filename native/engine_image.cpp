/*
 * Maps two fixed pages of the process, one for a pointer cell and one for a small jump stub, and
 * rewrites their contents on request. One mutex guards the mapping state and the setters' writes,
 * but code that runs through the stub does not take it. MapEngineImage has to succeed first, since
 * the setters do nothing until then.
 */
#include "native/engine_image.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <mutex>

#if !defined(__x86_64__)
#error "the simulated engine image writes x86-64 code"
#endif

namespace {

constexpr uintptr_t PageSize = 0x1000;

// movabs rax, imm64 (48 B8 + 8 bytes); jmp rax (FF E0).
constexpr unsigned char JumpPrefix[2] = {0x48, 0xB8};
constexpr unsigned char JumpSuffix[2] = {0xFF, 0xE0};

std::mutex imageMutex;
bool attempted = false;
bool mapped = false;

FrameInfo* NoFrameInfo(int32_t, int32_t) { return nullptr; }

bool MapPage(uintptr_t address, int protection) {
  // mmap wants a page boundary, so the address is rounded down: 0x4B5B4C gives 0x4B5000.
  void* const page = reinterpret_cast<void*>(address & ~(PageSize - 1));
  void* const result =
      mmap(page, PageSize, protection, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (result == MAP_FAILED) return false;
  // A kernel that predates MAP_FIXED_NOREPLACE takes the address as a hint.
  if (result != page) {
    munmap(result, PageSize);
    return false;
  }
  return true;
}

// Fills 12 bytes in three copies (2 + 8 + 2), so a thread that ran the stub meanwhile could jump
// to a half-written address.
void WriteJump(EngineFrameRoutine routine) {
  auto* code = reinterpret_cast<unsigned char*>(EngineFrameRoutineAddress);
  const auto target = reinterpret_cast<uintptr_t>(routine ? routine : &NoFrameInfo);
  std::memcpy(code, JumpPrefix, sizeof JumpPrefix);
  std::memcpy(code + sizeof JumpPrefix, &target, sizeof target);
  std::memcpy(code + sizeof JumpPrefix + sizeof target, JumpSuffix, sizeof JumpSuffix);
}

}  // namespace

namespace native {

bool MapEngineImage() {
  std::lock_guard<std::mutex> guard(imageMutex);
  if (attempted) return mapped;
  // Set before mapping, which makes a failed first try final: a retry could find the first page
  // still held by this process.
  attempted = true;
  if (!MapPage(EngineStateCellAddress, PROT_READ | PROT_WRITE)) return false;
  if (!MapPage(EngineFrameRoutineAddress, PROT_READ | PROT_WRITE | PROT_EXEC)) return false;
  WriteJump(nullptr);
  mapped = true;
  return true;
}

void SetEngineFrameRoutine(EngineFrameRoutine routine) {
  std::lock_guard<std::mutex> guard(imageMutex);
  if (mapped) WriteJump(routine);
}

void SetEngineState(void* engineState) {
  std::lock_guard<std::mutex> guard(imageMutex);
  if (mapped)
    std::memcpy(reinterpret_cast<void*>(EngineStateCellAddress), &engineState, sizeof engineState);
}

}  // namespace native

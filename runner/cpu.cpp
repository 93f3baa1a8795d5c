#include "runner/cpu.h"

#include <sys/mman.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace runner {

namespace {

constexpr uint32_t PageSize = 0x1000;
constexpr uint16_t CodeSelector = 0x08;
constexpr uint16_t DataSelector = 0x10;
constexpr uint16_t FirstTebSelector = 0x18;  // one descriptor per thread

// Callee-saved registers get these values before a call; a routine that
// keeps its convention hands them back.
constexpr uint32_t SavedEbx = 0xB0B0B0B0;
constexpr uint32_t SavedEsi = 0x51515151;
constexpr uint32_t SavedEdi = 0xD1D1D1D1;
constexpr uint32_t SavedEbp = 0xEBEBEBE0;

// A segment descriptor: base, limit (in pages when granular), access byte
// and the flags nibble (granularity, 32-bit).
uint64_t Descriptor(uint32_t base, uint32_t limit, uint8_t access, uint8_t flags) {
  uint64_t d = limit & 0xFFFF;
  d |= static_cast<uint64_t>(base & 0xFFFFFF) << 16;
  d |= static_cast<uint64_t>(access) << 40;
  d |= static_cast<uint64_t>((limit >> 16) & 0xF) << 48;
  d |= static_cast<uint64_t>(flags & 0xF) << 52;
  d |= static_cast<uint64_t>(base >> 24) << 56;
  return d;
}

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08" PRIX64, value);
  return text;
}

uint32_t RoundUp(uint32_t value, uint32_t unit) { return (value + unit - 1) & ~(unit - 1); }

bool OnInvalidAccess(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t,
                     void* user) {
  auto* text = static_cast<std::string*>(user);
  const char* kind = "access";
  switch (type) {
    case UC_MEM_READ_UNMAPPED:
      kind = "read of unmapped memory";
      break;
    case UC_MEM_WRITE_UNMAPPED:
      kind = "write to unmapped memory";
      break;
    case UC_MEM_FETCH_UNMAPPED:
      kind = "jump to unmapped memory";
      break;
    case UC_MEM_WRITE_PROT:
      kind = "write to read-only memory";
      break;
    case UC_MEM_READ_PROT:
      kind = "read of protected memory";
      break;
    case UC_MEM_FETCH_PROT:
      kind = "jump to non-executable memory";
      break;
    default:
      break;
  }
  *text = std::string(kind) + " at " + Hex(address) + " (" + std::to_string(size) + " bytes)";
  return false;
}

void OnInstruction(uc_engine*, uint64_t, uint32_t, void* user) { ++*static_cast<uint64_t*>(user); }

template <typename HostStop>
void OnBlock(uc_engine* uc, uint64_t, uint32_t, void* user) {
  auto* stop = static_cast<HostStop*>(user);
  if ((stop->flag && __atomic_load_n(stop->flag, __ATOMIC_SEQ_CST)) ||
      (stop->until && *stop->instructions >= stop->until)) {
    stop->stopped = true;
    uc_emu_stop(uc);
  }
}

// Stops the emulation before the first instruction past the slice's budget
// of instructions or of shared accesses.
template <typename Counter>
void OnSliceInstruction(uc_engine*, uint64_t address, uint32_t, void* user) {
  auto* counter = static_cast<Counter*>(user);
  if (!counter->active) return;
  if (counter->Splits(static_cast<uint32_t>(address))) {
    uc_emu_stop(counter->uc);
    return;
  }
  if (counter->Pauses(static_cast<uint32_t>(address))) {
    if (counter->passOnce != address) {
      uc_emu_stop(counter->uc);
      return;
    }
    counter->passOnce = 0;
  }
  if (counter->executed >= counter->budget || counter->events >= counter->eventBudget) {
    uc_emu_stop(counter->uc);
    return;
  }
  ++counter->executed;
}

// Counts an access of shared memory by the slice's thread, and notes it
// while the sharing is recorded.
template <typename Counter>
void OnSharedAccess(uc_engine* uc, int type, uint64_t address, int, int64_t, void* user) {
  auto* counter = static_cast<Counter*>(user);
  if (!counter->active) return;
  const auto word = static_cast<uint32_t>(address & ~3ull);
  auto& sharing = *counter->sharing;
  if (sharing.recording) {
    auto& seen = sharing.seen[word];
    seen.threads |= 1u << counter->thread;
    seen.written = seen.written || type == UC_MEM_WRITE;
    auto& load = sharing.loads[counter->thread];
    uint32_t eip = 0;
    uc_reg_read(uc, UC_X86_REG_EIP, &eip);
    if (type != UC_MEM_WRITE) {
      load = {word, counter->executed, eip};
    } else if (load.word == word && load.eip != eip && counter->executed >= load.at &&
               counter->executed - load.at <= Cpu::ReadThenWriteWindow) {
      // One instruction that reads and writes is a read-modify-write (split
      // or locked), and a repeated string instruction meets its code hook
      // at every turn: both stay one step here.
      uint8_t prefix = 0;
      uc_mem_read(uc, eip, &prefix, 1);
      if (prefix != 0xF3 && prefix != 0xF2 && prefix != 0xF0) sharing.readThenWrite[eip] = word;
    }
  }
  if (sharing.storesOnly && type != UC_MEM_WRITE) return;
  if (sharing.only.empty() ||
      (word >= sharing.onlyLow && word <= sharing.onlyHigh && sharing.only.count(word)))
    ++counter->events;
}

}  // namespace

uint32_t StandInArgs::operator[](int index) const {
  return cpu_.Read32(esp_ + 4 + 4 * static_cast<uint32_t>(index));
}

Cpu::Cpu(int threads) {
  if (threads < 1 || threads > MaxThreads) throw std::invalid_argument("thread count");
  if (uc_open(UC_ARCH_X86, UC_MODE_32, &uc_) != UC_ERR_OK)
    throw std::runtime_error("Unicorn did not open an i386 machine");
  Map(GdtAddress, PageSize, false);
  Map(TebArea, PageSize * MaxThreads, false);
  Map(StackArea, StackSize * MaxThreads, false);
  Map(ArenaAddress, ArenaSize, false);
  freeSpans_[ArenaAddress] = ArenaSize;
  uc_hook hook;
  uc_hook_add(uc_, &hook,
              UC_HOOK_MEM_READ_UNMAPPED | UC_HOOK_MEM_WRITE_UNMAPPED | UC_HOOK_MEM_PROT |
                  UC_HOOK_MEM_FETCH_UNMAPPED,
              reinterpret_cast<void*>(&OnInvalidAccess), &invalidAccess_, 1, 0);
  invalidHook_ = hook;

  uint64_t gdt[3 + MaxThreads] = {};
  gdt[1] = Descriptor(0, 0xFFFFF, 0x9B, 0xC);  // present, ring 0, code, readable
  gdt[2] = Descriptor(0, 0xFFFFF, 0x93, 0xC);  // present, ring 0, data, writable
  for (int t = 0; t < MaxThreads; ++t) gdt[3 + t] = Descriptor(TebAddress(t), 0xFFF, 0x93, 0x4);
  Write(GdtAddress, gdt, sizeof gdt);
  uc_x86_mmr gdtr{};
  gdtr.base = GdtAddress;
  gdtr.limit = sizeof gdt - 1;
  uc_reg_write(uc_, UC_X86_REG_GDTR, &gdtr);

  threads_.resize(static_cast<size_t>(threads));
  lastStandInOf_.assign(static_cast<size_t>(threads), "(none)");
  slice_.uc = uc_;
  slice_.sharing = &sharing_;
  for (int t = 0; t < threads; ++t) {
    // The thread information block: the end of the exception handler
    // chain at 0, the stack's limits, its own address at 0x18, the ids.
    const uint32_t teb = TebAddress(t);
    const uint32_t stackTop = StackArea + StackSize * static_cast<uint32_t>(t + 1);
    Write32(teb + 0x00, 0xFFFFFFFF);
    Write32(teb + 0x04, stackTop);
    Write32(teb + 0x08, stackTop - StackSize);
    Write32(teb + 0x18, teb);
    Write32(teb + 0x20, 0x1000);
    Write32(teb + 0x24, 0x2000 + static_cast<uint32_t>(t));
    SetUpSegments();
    const int fs = FirstTebSelector + 8 * t;
    uc_reg_write(uc_, UC_X86_REG_FS, &fs);
    SetReg(UC_X86_REG_ESP, stackTop);
    uc_context_alloc(uc_, &threads_[static_cast<size_t>(t)].saved);
    uc_context_save(uc_, threads_[static_cast<size_t>(t)].saved);
  }
  uc_context_restore(uc_, threads_[0].saved);
  thread_ = 0;
}

Cpu::~Cpu() {
  for (ThreadState& t : threads_)
    if (t.saved) uc_context_free(t.saved);
  uc_close(uc_);
  for (const Region& region : regions_) munmap(region.host, region.length);
}

void Cpu::SetUpSegments() {
  // SS needs a writable ring-0 data descriptor before anything pushes.
  const int data = DataSelector;
  const int code = CodeSelector;
  uc_reg_write(uc_, UC_X86_REG_SS, &data);
  uc_reg_write(uc_, UC_X86_REG_DS, &data);
  uc_reg_write(uc_, UC_X86_REG_ES, &data);
  uc_reg_write(uc_, UC_X86_REG_GS, &data);
  uc_reg_write(uc_, UC_X86_REG_CS, &code);
}

// The memory is ours (zero-filled pages, taken as they are touched), so
// that a snapshot can compare and restore it in place.
bool Cpu::Map(uint32_t address, uint32_t size, bool executable) {
  const uint32_t start = address & ~(PageSize - 1);
  const uint32_t length = RoundUp(address + size - start, PageSize);
  const uint32_t protection = UC_PROT_READ | UC_PROT_WRITE | (executable ? UC_PROT_EXEC : 0);
  void* host = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (host == MAP_FAILED) return false;
  if (uc_mem_map_ptr(uc_, start, length, protection, host) != UC_ERR_OK) {
    munmap(host, length);
    return false;
  }
  regions_.push_back({start, length, static_cast<uint8_t*>(host), executable});
  return true;
}

void Cpu::Read(uint32_t address, void* out, size_t size) {
  if (size && uc_mem_read(uc_, address, out, size) != UC_ERR_OK)
    Fault("a stand-in read " + std::to_string(size) + " bytes of unmapped memory at " +
          Hex(address));
}

void Cpu::Write(uint32_t address, const void* data, size_t size) {
  if (sharing_.recording)
    for (uint32_t word = address & ~3u; word < address + size; word += 4)
      sharing_.seen[word].host = true;
  if (size && uc_mem_write(uc_, address, data, size) != UC_ERR_OK)
    Fault("a stand-in wrote " + std::to_string(size) + " bytes to unmapped memory at " +
          Hex(address));
}

uint32_t Cpu::Read32(uint32_t address) {
  uint32_t value = 0;
  Read(address, &value, 4);
  return value;
}

void Cpu::Write32(uint32_t address, uint32_t value) { Write(address, &value, 4); }

std::string Cpu::ReadText(uint32_t address, size_t limit) {
  if (!address) return "(null)";
  std::string text;
  char chunk[64];
  while (text.size() < limit) {
    // Reads up to the end of the page, so that a text ending just before an
    // unmapped page is read whole.
    const uint32_t at = address + static_cast<uint32_t>(text.size());
    const uint32_t room = std::min<uint32_t>(sizeof chunk, PageSize - (at & (PageSize - 1)));
    Read(at, chunk, room);
    for (uint32_t i = 0; i < room; ++i) {
      if (!chunk[i]) return text;
      text += chunk[i];
    }
  }
  return text;
}

bool Cpu::IsMapped(uint32_t address) {
  uint8_t byte;
  return uc_mem_read(uc_, address, &byte, 1) == UC_ERR_OK;
}

uint32_t Cpu::Allocate(uint32_t size) {
  const uint32_t rounded = RoundUp(size ? size : 1, 16);
  for (auto span = freeSpans_.begin(); span != freeSpans_.end(); ++span) {
    if (span->second < rounded) continue;
    const uint32_t address = span->first;
    const uint32_t left = span->second - rounded;
    freeSpans_.erase(span);
    if (left) freeSpans_[address + rounded] = left;
    blocks_[address] = rounded;
    arenaTouched_ = std::max(arenaTouched_, address + rounded);
    const std::vector<uint8_t> zeros(rounded, 0);
    Write(address, zeros.data(), zeros.size());
    return address;
  }
  return 0;
}

bool Cpu::Free(uint32_t address) {
  auto block = blocks_.find(address);
  if (block == blocks_.end()) return false;
  uint32_t start = address;
  uint32_t size = block->second;
  blocks_.erase(block);
  auto next = freeSpans_.find(start + size);
  if (next != freeSpans_.end()) {
    size += next->second;
    freeSpans_.erase(next);
  }
  auto after = freeSpans_.lower_bound(start);
  if (after != freeSpans_.begin()) {
    auto before = std::prev(after);
    if (before->first + before->second == start) {
      start = before->first;
      size += before->second;
      freeSpans_.erase(before);
    }
  }
  freeSpans_[start] = size;
  return true;
}

uint32_t Cpu::BlockSize(uint32_t address) {
  auto block = blocks_.find(address);
  return block == blocks_.end() ? 0 : block->second;
}

uint32_t Cpu::Reallocate(uint32_t address, uint32_t size) {
  const uint32_t old = BlockSize(address);
  if (!old) return 0;
  const uint32_t moved = Allocate(size);
  if (!moved) return 0;
  std::vector<uint8_t> contents(std::min(old, size));
  Read(address, contents.data(), contents.size());
  Write(moved, contents.data(), contents.size());
  Free(address);
  return moved;
}

uint32_t Cpu::AddStandIn(const std::string& name, Convention convention, int argBytes,
                         StandInRoutine routine) {
  const uint32_t address = nextStandIn_;
  nextStandIn_ += StandInSlot;
  AddStandInAt(address, name, convention, argBytes, std::move(routine));
  return address;
}

void Cpu::AddStandInAt(uint32_t address, const std::string& name, Convention convention,
                       int argBytes, StandInRoutine routine) {
  standIns_[address] = StandIn{name, convention, argBytes, std::move(routine)};
}

bool Cpu::IsStandIn(uint32_t address) const { return standIns_.count(address) != 0; }

uint32_t Cpu::Reg(int reg) {
  uint32_t value = 0;
  uc_reg_read(uc_, reg, &value);
  return value;
}

void Cpu::SetReg(int reg, uint32_t value) { uc_reg_write(uc_, reg, &value); }

void Cpu::Fault(const std::string& what, RunEnded::Failure failure) {
  throw RunEnded(RunEnded::Kind::Faulted, 0,
                 what + " (thread " + std::to_string(thread_) + ", EIP " +
                     Hex(Reg(UC_X86_REG_EIP)) + ", ESP " + Hex(Reg(UC_X86_REG_ESP)) +
                     ", last stand-in called: " + lastStandIn_ + ")",
                 failure);
}

// The translations of each mapped region are dropped, not the whole cache:
// the engine's full flush resets its code buffer of a gigabyte, which takes
// seconds and leaves all of it in memory.
void Cpu::ForgetTranslations() {
  uc_mem_region* regions = nullptr;
  uint32_t count = 0;
  if (uc_mem_regions(uc_, &regions, &count) != UC_ERR_OK) return;
  for (uint32_t i = 0; i < count; ++i)
    uc_ctl_remove_cache(uc_, regions[i].begin, regions[i].end + 1);
  uc_free(regions);
}

void Cpu::CountInstructions(bool on) {
  if (on && !countHook_) {
    uc_hook hook;
    uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&OnInstruction), &instructions_,
                1, 0);
    countHook_ = hook;
  } else if (!on && countHook_) {
    uc_hook_del(uc_, countHook_);
    countHook_ = 0;
  }
  // Code translated before is translated again, with or without the hook.
  ForgetTranslations();
}

void Cpu::StopWhen(const volatile int* flag) {
  hostStop_.flag = flag;
  hostStop_.instructions = &instructions_;
  if (!stopHook_) {
    uc_hook hook;
    uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&OnBlock<HostStop>), &hostStop_,
                1, 0);
    stopHook_ = hook;
    ForgetTranslations();
  }
}

void Cpu::LimitInstructions(uint64_t budget, const std::string& what) {
  if (!stopHook_) StopWhen(hostStop_.flag);
  CountInstructions(budget != 0);
  budget_ = budget;
  budgetWhat_ = what;
  hostStop_.until = budget ? instructions_ + budget : 0;
}

bool Cpu::RunStandIn(uint32_t address) {
  const StandIn& standIn = standIns_.at(address);
  lastStandIn_ = standIn.name;
  lastStandInOf_[static_cast<size_t>(thread_)] = standIn.name;
  ++standInCalls_;
  const uint32_t esp = Reg(UC_X86_REG_ESP);
  const uint32_t returnAddress = Read32(esp);
  blockRequested_ = false;
  callThenRequested_ = false;
  const uint32_t eax = standIn.routine(StandInArgs(*this, esp));
  if (blockRequested_) {
    blockRequested_ = false;
    return true;
  }
  if (callThenRequested_) {
    callThenRequested_ = false;
    return false;
  }
  SetReg(UC_X86_REG_EAX, eax);
  const uint32_t removed =
      standIn.convention == Convention::Stdcall ? static_cast<uint32_t>(standIn.argBytes) : 0;
  SetReg(UC_X86_REG_ESP, esp + 4 + removed);
  SetReg(UC_X86_REG_EIP, returnAddress);
  return false;
}

void Cpu::CallThen(uint32_t address, const std::vector<uint32_t>& args, uint32_t thenAt) {
  uint32_t esp = Reg(UC_X86_REG_ESP);
  for (auto arg = args.rbegin(); arg != args.rend(); ++arg) {
    esp -= 4;
    Write32(esp, *arg);
  }
  esp -= 4;
  Write32(esp, thenAt);
  SetReg(UC_X86_REG_ESP, esp);
  SetReg(UC_X86_REG_EIP, address);
  callThenRequested_ = true;
}

bool Cpu::RunLevel() {
  for (;;) {
    invalidAccess_.clear();
    const uc_err err = uc_emu_start(uc_, Reg(UC_X86_REG_EIP), ReturnSentinel, 0, 0);
    const uint32_t eip = Reg(UC_X86_REG_EIP);
    if (hostStop_.stopped) {
      hostStop_.stopped = false;
      if (hostStop_.flag && __atomic_load_n(hostStop_.flag, __ATOMIC_SEQ_CST))
        Fault("stopped: the host was interrupted");
      Fault(budgetWhat_ + " ran past its budget of " + std::to_string(budget_) +
            " instructions without returning");
    }
    if (err == UC_ERR_OK && eip == ReturnSentinel) return true;
    if (err == UC_ERR_FETCH_UNMAPPED && IsStandIn(eip)) {
      if (RunStandIn(eip)) Fault(lastStandIn_ + " blocked where its thread cannot wait");
      if (suspendRequested_) {
        suspendRequested_ = false;
        return false;
      }
      continue;
    }
    if (err == UC_ERR_OK) Fault("the emulation stopped by itself");
    Fault(std::string("emulation fault: ") + uc_strerror(err) +
          (invalidAccess_.empty() ? "" : ", " + invalidAccess_));
  }
}

namespace {

// Runs its routine when the scope ends, by return or by a throw.
template <typename Routine>
class AtScopeEnd {
 public:
  explicit AtScopeEnd(Routine routine) : routine_(routine) {}
  AtScopeEnd(const AtScopeEnd&) = delete;
  AtScopeEnd& operator=(const AtScopeEnd&) = delete;
  ~AtScopeEnd() { routine_(); }

 private:
  Routine routine_;
};

}  // namespace

// A Fault may leave RunLevel or any check below: the nested call's saved
// registers are freed, the thread's depth and the slice's state put back on
// every way out.
uint32_t Cpu::Call(uint32_t address, const std::vector<uint32_t>& args, Convention convention,
                   const std::string& what) {
  ThreadState& t = threads_[static_cast<size_t>(thread_)];
  const bool outer = t.depth == 0;
  uc_context* saved = nullptr;
  const AtScopeEnd freeSaved([&saved] {
    if (saved) uc_context_free(saved);
  });
  if (!outer) {
    uc_context_alloc(uc_, &saved);
    uc_context_save(uc_, saved);
  }
  // A nested call runs whole, outside any slice's budget.
  const bool slicing = slice_.active;
  slice_.active = false;
  const AtScopeEnd restoreSlice([this, slicing] { slice_.active = slicing; });
  const uint32_t stackTop = StackArea + StackSize * static_cast<uint32_t>(thread_ + 1);
  // A nested call keeps clear of the stand-in's caller's frame.
  uint32_t esp = (outer ? stackTop - 64 : Reg(UC_X86_REG_ESP) - 256) & ~15u;
  for (auto arg = args.rbegin(); arg != args.rend(); ++arg) {
    esp -= 4;
    Write32(esp, *arg);
  }
  const uint32_t argsAt = esp;
  esp -= 4;
  Write32(esp, ReturnSentinel);
  SetReg(UC_X86_REG_ESP, esp);
  SetReg(UC_X86_REG_EBX, SavedEbx);
  SetReg(UC_X86_REG_ESI, SavedEsi);
  SetReg(UC_X86_REG_EDI, SavedEdi);
  SetReg(UC_X86_REG_EBP, SavedEbp);
  SetReg(UC_X86_REG_EIP, address);
  bool returned = false;
  {
    ++t.depth;
    const AtScopeEnd leave([&t] { --t.depth; });
    returned = RunLevel();
  }
  if (!returned) Fault(what + " was suspended inside a call");
  const uint32_t expected =
      convention == Convention::Cdecl ? argsAt : argsAt + 4 * static_cast<uint32_t>(args.size());
  const uint32_t left = Reg(UC_X86_REG_ESP);
  if (left != expected)
    Fault(what + " returned with ESP " + Hex(left) + " where its convention leaves " +
          Hex(expected));
  if (Reg(UC_X86_REG_EBX) != SavedEbx || Reg(UC_X86_REG_ESI) != SavedEsi ||
      Reg(UC_X86_REG_EDI) != SavedEdi || Reg(UC_X86_REG_EBP) != SavedEbp)
    Fault(what + " did not keep EBX, ESI, EDI and EBP");
  const uint32_t eax = Reg(UC_X86_REG_EAX);
  if (saved) uc_context_restore(uc_, saved);
  return eax;
}

void Cpu::SwitchTo(int thread) {
  if (thread == thread_) return;
  uc_context_save(uc_, threads_[static_cast<size_t>(thread_)].saved);
  uc_context_restore(uc_, threads_[static_cast<size_t>(thread)].saved);
  thread_ = thread;
}

bool Cpu::CanSuspend() const {
  const ThreadState& t = threads_[static_cast<size_t>(thread_)];
  return t.baseDepth >= 0 && t.depth == t.baseDepth;
}

uint32_t Cpu::EnterFrame(int thread, uint32_t address, const std::vector<uint32_t>& args,
                         Convention convention, const std::string& what) {
  ThreadState& t = threads_[static_cast<size_t>(thread)];
  const uint32_t stackTop = StackArea + StackSize * static_cast<uint32_t>(thread + 1);
  uint32_t esp = (stackTop - 64) & ~15u;
  for (auto arg = args.rbegin(); arg != args.rend(); ++arg) {
    esp -= 4;
    Write32(esp, *arg);
  }
  // Where ESP is once the routine has returned: the callee pops a stdcall's
  // arguments, the caller a cdecl's.
  t.returnEsp =
      convention == Convention::Cdecl ? esp : esp + 4 * static_cast<uint32_t>(args.size());
  esp -= 4;
  Write32(esp, ReturnSentinel);
  SetReg(UC_X86_REG_ESP, esp);
  SetReg(UC_X86_REG_EIP, address);
  t.depth = 1;
  t.baseDepth = 1;
  t.what = what;
  return t.returnEsp;
}

Cpu::Ran Cpu::Start(int thread, uint32_t address, const std::vector<uint32_t>& args,
                    Convention convention, const std::string& what) {
  const int from = thread_;
  SwitchTo(thread);
  ThreadState& t = threads_[static_cast<size_t>(thread)];
  const uint32_t expected = EnterFrame(thread, address, args, convention, what);
  const bool returned = RunLevel();
  if (returned) {
    t.depth = 0;
    t.baseDepth = -1;
    if (Reg(UC_X86_REG_ESP) != expected)
      Fault(what + " returned with ESP " + Hex(Reg(UC_X86_REG_ESP)) +
            " where its convention leaves " + Hex(expected));
  }
  SwitchTo(from);
  return returned ? Ran::Returned : Ran::Suspended;
}

Cpu::Ran Cpu::Resume(int thread) {
  const int from = thread_;
  SwitchTo(thread);
  ThreadState& t = threads_[static_cast<size_t>(thread)];
  const bool returned = RunLevel();
  if (returned) {
    t.depth = 0;
    t.baseDepth = -1;
  }
  SwitchTo(from);
  return returned ? Ran::Returned : Ran::Suspended;
}

// Called before any code is translated, so that nothing translated
// without the hook needs dropping.
void Cpu::CountSliceRange(uint32_t begin, uint32_t end) {
  if (sliceHook_) {
    uc_hook_del(uc_, sliceHook_);
    ForgetTranslations();
  }
  uc_hook hook;
  uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&OnSliceInstruction<SliceCounter>),
              &slice_, begin, end - 1);
  sliceHook_ = hook;
}

// Also before any code is translated: the translator takes the slow path
// of every access only when a memory hook exists as it translates.
void Cpu::CountSharedAccesses(uint32_t begin, uint32_t last) {
  if (sharedHook_) return;
  uc_hook hook;
  uc_hook_add(uc_, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
              reinterpret_cast<void*>(&OnSharedAccess<SliceCounter>), &slice_, begin, last);
  sharedHook_ = hook;
}

std::vector<uint32_t> Cpu::SharedWords() const {
  std::vector<uint32_t> words;
  for (const auto& [word, seen] : sharing_.seen) {
    const bool several = (seen.threads & (seen.threads - 1)) != 0;
    if ((several && seen.written) || (seen.host && seen.threads)) words.push_back(word);
  }
  std::sort(words.begin(), words.end());
  return words;
}

void Cpu::CountOnly(const std::vector<uint32_t>& words, bool storesOnly) {
  sharing_.storesOnly = storesOnly;
  sharing_.only = std::unordered_set<uint32_t>(words.begin(), words.end());
  sharing_.onlyLow = words.empty() ? 0 : *std::min_element(words.begin(), words.end());
  sharing_.onlyHigh = words.empty() ? UINT32_MAX : *std::max_element(words.begin(), words.end());
}

std::vector<uint32_t> Cpu::ReadThenWriteStores(const std::vector<uint32_t>& words) const {
  std::vector<uint32_t> stores;
  for (const auto& [eip, word] : sharing_.readThenWrite)
    if (std::find(words.begin(), words.end(), word) != words.end()) stores.push_back(eip);
  std::sort(stores.begin(), stores.end());
  return stores;
}

void Cpu::PauseBefore(const std::vector<uint32_t>& addresses) {
  pauses_ = std::unordered_set<uint32_t>(addresses.begin(), addresses.end());
  slice_.pauses = pauses_.empty() ? nullptr : &pauses_;
  slice_.pauseLow = addresses.empty() ? 0 : *std::min_element(addresses.begin(), addresses.end());
  slice_.pauseHigh = addresses.empty() ? 0 : *std::max_element(addresses.begin(), addresses.end());
}

uint32_t Cpu::Eax() { return Reg(UC_X86_REG_EAX); }

bool Cpu::CanBlock() const { return CanSuspend(); }

uint32_t Cpu::ThreadEip(int thread) {
  if (thread == thread_) return Reg(UC_X86_REG_EIP);
  uint32_t eip = 0;
  uc_context_reg_read(threads_[static_cast<size_t>(thread)].saved, UC_X86_REG_EIP, &eip);
  return eip;
}

uint32_t Cpu::ThreadEsp(int thread) {
  if (thread == thread_) return Reg(UC_X86_REG_ESP);
  uint32_t esp = 0;
  uc_context_reg_read(threads_[static_cast<size_t>(thread)].saved, UC_X86_REG_ESP, &esp);
  return esp;
}

void Cpu::Prepare(int thread, uint32_t address, const std::vector<uint32_t>& args,
                  Convention convention, const std::string& what) {
  const int from = thread_;
  SwitchTo(thread);
  ThreadState& t = threads_[static_cast<size_t>(thread)];
  if (t.depth) Fault(what + " prepared on a thread that is inside a call");
  EnterFrame(thread, address, args, convention, what);
  SwitchTo(from);
}

Cpu::Slice Cpu::RunSlice(int thread, uint64_t budget, Unit unit, uint64_t instructionCap) {
  SwitchTo(thread);
  ThreadState& t = threads_[static_cast<size_t>(thread)];
  if (!t.depth) Fault("a slice of a thread that has no call prepared");
  slice_.executed = 0;
  slice_.events = 0;
  slice_.thread = thread;
  slice_.budget = std::min(unit == Unit::Instructions ? budget : UINT64_MAX, instructionCap);
  slice_.eventBudget = unit == Unit::Events ? budget : UINT64_MAX;
  auto spent = [&] {
    return slice_.executed >= slice_.budget || slice_.events >= slice_.eventBudget;
  };
  auto returned = [&] {
    t.depth = 0;
    t.baseDepth = -1;
    if (Reg(UC_X86_REG_ESP) != t.returnEsp)
      Fault(t.what + " returned with ESP " + Hex(Reg(UC_X86_REG_ESP)) +
            " where its convention leaves " + Hex(t.returnEsp));
    return Slice{Stop::Returned, slice_.executed, slice_.events};
  };
  for (;;) {
    uint32_t eip = Reg(UC_X86_REG_EIP);
    if (IsStandIn(eip)) {
      ++slice_.events;
      if (RunStandIn(eip)) return {Stop::Blocked, slice_.executed, slice_.events};
      if (Reg(UC_X86_REG_EIP) == ReturnSentinel) return returned();
      return {Stop::StandIn, slice_.executed, slice_.events};
    }
    if (eip == ReturnSentinel) return returned();
    bool yield = false;
    if (StepSplit(t, eip, yield)) {
      if (yield) return {Stop::Budget, slice_.executed, slice_.events};
      continue;
    }
    if (spent()) return {Stop::Budget, slice_.executed, slice_.events};
    slice_.passOnce = t.pausedAt == eip ? eip : 0;
    t.pausedAt = 0;
    invalidAccess_.clear();
    slice_.active = true;
    const uc_err err = uc_emu_start(uc_, eip, ReturnSentinel, 0, 0);
    slice_.active = false;
    eip = Reg(UC_X86_REG_EIP);
    if (err == UC_ERR_OK && eip == ReturnSentinel) return returned();
    if (err == UC_ERR_FETCH_UNMAPPED && IsStandIn(eip)) continue;
    if (err == UC_ERR_OK && splits_.count(eip)) continue;
    if (err == UC_ERR_OK && pauses_.count(eip) && slice_.passOnce != eip) {
      t.pausedAt = eip;
      return {Stop::Budget, slice_.executed, slice_.events};
    }
    if (err == UC_ERR_OK && spent()) return {Stop::Budget, slice_.executed, slice_.events};
    if (err == UC_ERR_OK) Fault("the emulation stopped by itself");
    Fault(std::string("emulation fault: ") + uc_strerror(err) +
          (invalidAccess_.empty() ? "" : ", " + invalidAccess_));
  }
}

}  // namespace runner

// The machine's life: open, map, hook, run, close. The threads' steps are
// StepControl's (step_control.cpp), snapshots in cpu_snapshot.cpp.
#include "runner/cpu.h"

#include <sys/mman.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>

#include "runner/step_control.h"
#include "runner/unicorn_util.h"

namespace runner {

namespace {

constexpr uint32_t PageSize = 0x1000;
// A selector is the descriptor's index in the table times 8, so these name entries 1 and 2, and
// thread 2's block at 0x18 + 16 is entry 5.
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
  // The base and the limit are each stored in two pieces. Base 0, limit 0xFFFFF, access 0x9B and
  // flags 0xC give 0x00CF9B000000FFFF, a code segment over the full 4 GB.
  uint64_t d = limit & 0xFFFF;
  d |= static_cast<uint64_t>(base & 0xFFFFFF) << 16;
  d |= static_cast<uint64_t>(access) << 40;
  d |= static_cast<uint64_t>((limit >> 16) & 0xF) << 48;
  d |= static_cast<uint64_t>(flags & 0xF) << 52;
  d |= static_cast<uint64_t>(base >> 24) << 56;
  return d;
}

uc_struct* OpenMachine() {
  uc_struct* uc = nullptr;
  if (uc_open(UC_ARCH_X86, UC_MODE_32, &uc) != UC_ERR_OK)
    throw std::runtime_error("Unicorn did not open an i386 machine");
  return uc;
}

const char* AccessKind(uc_mem_type type) {
  switch (type) {
    case UC_MEM_READ_UNMAPPED:
      return "read of unmapped memory";
    case UC_MEM_WRITE_UNMAPPED:
      return "write to unmapped memory";
    case UC_MEM_FETCH_UNMAPPED:
      return "jump to unmapped memory";
    case UC_MEM_WRITE_PROT:
      return "write to read-only memory";
    case UC_MEM_READ_PROT:
      return "read of protected memory";
    case UC_MEM_FETCH_PROT:
      return "jump to non-executable memory";
    default:
      return "access";
  }
}

// The region that holds all of [address, address + size), if one does.
const MappedRegion* RegionOf(const std::vector<MappedRegion>& regions, uint32_t address,
                             size_t size) {
  for (const MappedRegion& region : regions)
    if (address >= region.address && address - region.address < region.length &&
        size <= region.length - (address - region.address))
      return &region;
  return nullptr;
}

// The halt area and the pages of `hlt` laid under stand-ins at addresses of
// their own: a native write there would change where the emulated code stops.
bool OverlapsOwnArea(const std::vector<uint32_t>& haltPages, uint32_t address, size_t size) {
  const uint64_t end = uint64_t{address} + size;
  if ((address < StandInArea + HaltSlotsSize && end > StandInArea) ||
      (address < ReturnSentinel + 0x1000 && end > ReturnSentinel))
    return true;
  for (const uint32_t page : haltPages)
    if (address < uint64_t{page} + PageSize && end > page) return true;
  return false;
}

bool OnInvalidAccess(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t,
                     void* user) {
  *static_cast<std::string*>(user) = std::string(AccessKind(type)) + " at " + Hex(address) + " (" +
                                     std::to_string(size) + " bytes)";
  return false;
}

// SS needs a writable ring-0 data descriptor before anything pushes.
void SetUpSegments(uc_struct* uc) {
  const int data = DataSelector;
  const int code = CodeSelector;
  uc_reg_write(uc, UC_X86_REG_SS, &data);
  uc_reg_write(uc, UC_X86_REG_DS, &data);
  uc_reg_write(uc, UC_X86_REG_ES, &data);
  uc_reg_write(uc, UC_X86_REG_GS, &data);
  uc_reg_write(uc, UC_X86_REG_CS, &code);
}

// Read-only `hlt` instructions over mapped memory (InHaltArea).
void FillWithHalts(uc_struct* uc, uint32_t address, uint32_t size) {
  const std::vector<uint8_t> halts(size, 0xF4);
  uc_mem_write(uc, address, halts.data(), size);
  uc_mem_protect(uc, address, size, UC_PROT_READ | UC_PROT_EXEC);
}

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

Cpu::Cpu(int threads)
    : uc_(OpenMachine()),
      meter_(uc_),
      arena_(*this, ArenaAddress, ArenaSize),
      standIns_(StandInArea, std::clamp(threads, 1, MaxThreads)) {
  if (threads < 1 || threads > MaxThreads) {
    uc_close(uc_);
    throw std::invalid_argument("thread count");
  }
  Map(GdtAddress, PageSize, false);
  Map(TebArea, PageSize * MaxThreads, false);
  Map(StackArea, StackSize * MaxThreads, false);
  Map(ArenaAddress, ArenaSize, false);
  uc_hook hook;
  uc_hook_add(uc_, &hook,
              UC_HOOK_MEM_READ_UNMAPPED | UC_HOOK_MEM_WRITE_UNMAPPED | UC_HOOK_MEM_PROT |
                  UC_HOOK_MEM_FETCH_UNMAPPED,
              reinterpret_cast<void*>(&OnInvalidAccess), &invalidAccess_, 1, 0);
  invalidHook_ = hook;
  // No exits: the emulator would drop the block at each one whenever an
  // emulation ends. The halt area stops it instead.
  uc_ctl_exits_enable(uc_);
  uc_ctl_set_exits(uc_, nullptr, 0);
  for (const uint32_t halts : {StandInArea, ReturnSentinel}) {
    const uint32_t size = halts == StandInArea ? HaltSlotsSize : 0x1000;
    Map(halts, size, true);
    FillWithHalts(uc_, halts, size);
  }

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
  for (int t = 0; t < threads; ++t) {
    // The thread information block: the end of the exception handler
    // chain at 0, the stack's limits, its own address at 0x18, the ids.
    const uint32_t teb = TebAddress(t);
    Write32(teb + 0x00, 0xFFFFFFFF);
    Write32(teb + 0x04, StackTop(t));
    Write32(teb + 0x08, StackTop(t) - StackSize);
    Write32(teb + 0x18, teb);
    Write32(teb + 0x20, 0x1000);
    Write32(teb + 0x24, 0x2000 + static_cast<uint32_t>(t));
    SetUpSegments(uc_);
    const int fs = FirstTebSelector + 8 * t;
    uc_reg_write(uc_, UC_X86_REG_FS, &fs);
    SetReg(uc_, UC_X86_REG_ESP, StackTop(t));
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
  for (const MappedRegion& region : regions_) munmap(region.native, region.length);
}

// The memory is ours (zero-filled pages, taken as they are touched), so
// that a snapshot can compare and restore it in place.
bool Cpu::Map(uint32_t address, uint32_t size, bool executable) {
  const uint32_t start = address & ~(PageSize - 1);
  const uint32_t length = (address + size - start + PageSize - 1) & ~(PageSize - 1);
  const uint32_t protection = UC_PROT_READ | UC_PROT_WRITE | (executable ? UC_PROT_EXEC : 0);
  void* native = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (native == MAP_FAILED) return false;
  if (uc_mem_map_ptr(uc_, start, length, protection, native) != UC_ERR_OK) {
    munmap(native, length);
    return false;
  }
  regions_.push_back({start, length, static_cast<uint8_t*>(native), executable});
  return true;
}

// The memory is ours: a range inside one region is copied directly, which
// costs a fraction of the emulator's own access.
void Cpu::Read(uint32_t address, void* out, size_t size) {
  if (!size) return;
  if (const MappedRegion* region = RegionOf(regions_, address, size)) {
    std::memcpy(out, region->native + (address - region->address), size);
    return;
  }
  if (uc_mem_read(uc_, address, out, size) != UC_ERR_OK)
    Fault("a stand-in read " + std::to_string(size) + " bytes of unmapped memory at " +
          Hex(address));
}

// The emulator drops code it translated only when the emulated code itself
// writes over it, so a write into executable memory drops what it covers.
void Cpu::Write(uint32_t address, const void* data, size_t size) {
  if (size && OverlapsOwnArea(haltPages_, address, size))
    Fault("a stand-in wrote " + std::to_string(size) + " bytes to the runner's own area at " +
          Hex(address));
  if (observer_) observer_->HostWrote(address, size);
  if (!size) return;
  if (const MappedRegion* region = RegionOf(regions_, address, size)) {
    std::memcpy(region->native + (address - region->address), data, size);
    if (region->executable) ForgetTranslationsOf(uc_, address, size);
    return;
  }
  if (uc_mem_write(uc_, address, data, size) != UC_ERR_OK)
    Fault("a stand-in wrote " + std::to_string(size) + " bytes to unmapped memory at " +
          Hex(address));
  ForgetTranslationsOf(uc_, address, size);
}

uint32_t Cpu::Read32(uint32_t address) {
  uint32_t value = 0;
  Read(address, &value, 4);
  return value;
}

void Cpu::Write32(uint32_t address, uint32_t value) { Write(address, &value, 4); }

std::string Cpu::ReadText(uint32_t address, size_t limit) {
  // A null pointer yields this text instead of a fault.
  if (!address) return "(null)";
  std::string text;
  char chunk[64];
  while (text.size() < limit) {
    // Reads up to the end of the page, so that a text ending just before an
    // unmapped page is read whole.
    const uint32_t at = address + static_cast<uint32_t>(text.size());
    // At 0x1FF0 this gives 16 bytes rather than 64, and the next pass begins on the following
    // page.
    const uint32_t room = std::min<uint32_t>(sizeof chunk, PageSize - (at & (PageSize - 1)));
    Read(at, chunk, room);
    for (uint32_t i = 0; i < room; ++i) {
      if (!chunk[i]) return text;
      text += chunk[i];
    }
  }
  return text;
}

// Tests one byte without faulting, unlike Read; a longer range may still run into unmapped memory.
bool Cpu::IsMapped(uint32_t address) {
  uint8_t byte;
  return uc_mem_read(uc_, address, &byte, 1) == UC_ERR_OK;
}

uint32_t Cpu::AddStandIn(const std::string& name, Convention convention, int argBytes,
                         StandInRoutine routine) {
  return standIns_.Add({name, convention, argBytes, std::move(routine)});
}

// A page of `hlt` at the stand-in's address, where nothing else is mapped:
// a fetch of unmapped memory would fail a translation at every call, and
// each failed one leaves its block's room in the translation buffer taken.
void Cpu::AddStandInAt(uint32_t address, const std::string& name, Convention convention,
                       int argBytes, StandInRoutine routine) {
  const uint32_t page = address & ~(PageSize - 1);
  if (!IsMapped(page) && Map(page, PageSize, true)) {
    FillWithHalts(uc_, page, PageSize);
    haltPages_.push_back(page);
    meter_.SkipPage(page);
  }
  standIns_.AddAt(address, {name, convention, argBytes, std::move(routine)});
}

bool Cpu::InOwnArea(uint32_t address) const {
  if (InHaltArea(address)) return true;
  const uint32_t page = address & ~(PageSize - 1);
  return std::find(haltPages_.begin(), haltPages_.end(), page) != haltPages_.end();
}

void Cpu::Fault(const std::string& what, RunEnded::Failure failure) {
  throw RunEnded(RunEnded::Kind::Faulted, 0,
                 what + " (thread " + std::to_string(thread_) + ", EIP " +
                     Hex(Reg(uc_, UC_X86_REG_EIP)) + ", ESP " + Hex(Reg(uc_, UC_X86_REG_ESP)) +
                     ", last stand-in called: " + standIns_.Last() + ")",
                 failure);
}

uint32_t Cpu::Eax() { return Reg(uc_, UC_X86_REG_EAX); }

// True just in the frame made by EnterFrame, which sets both depths to 1. A nested Call raises the
// depth to 2, and a returned call sets the base to -1, so neither qualifies.
bool Cpu::CanSuspend() const {
  const ThreadState& t = threads_[static_cast<size_t>(thread_)];
  return t.baseDepth >= 0 && t.depth == t.baseDepth;
}

void Cpu::CallThen(uint32_t address, const std::vector<uint32_t>& args, uint32_t thenAt) {
  uint32_t esp = Reg(uc_, UC_X86_REG_ESP);
  for (auto arg = args.rbegin(); arg != args.rend(); ++arg) {
    esp -= 4;
    Write32(esp, *arg);
  }
  esp -= 4;
  Write32(esp, thenAt);
  SetReg(uc_, UC_X86_REG_ESP, esp);
  SetReg(uc_, UC_X86_REG_EIP, address);
  callThenRequested_ = true;
}

bool Cpu::RunLevel() {
  StepControl step(*this);
  for (;;) {
    switch (step.Emulate()) {
      case StepControl::Halt::Returned:
        return true;
      case StepControl::Halt::StandIn:
        if (step.RunStandIn(Reg(uc_, UC_X86_REG_EIP)))
          Fault(standIns_.Last() + " blocked where its thread cannot wait");
        if (suspendRequested_) {
          suspendRequested_ = false;
          return false;
        }
        break;
      case StepControl::Halt::Stopped:
        Fault("the emulation stopped by itself");
    }
  }
}

// A Fault may leave RunLevel or any check below: the nested call's saved
// registers are freed and the thread's depth put back on every way out.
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
  // A nested call keeps clear of the stand-in's caller's frame.
  uint32_t esp = (outer ? StackTop(thread_) - 64 : Reg(uc_, UC_X86_REG_ESP) - 256) & ~15u;
  for (auto arg = args.rbegin(); arg != args.rend(); ++arg) {
    esp -= 4;
    Write32(esp, *arg);
  }
  const uint32_t argsAt = esp;
  esp -= 4;
  Write32(esp, ReturnSentinel);
  SetReg(uc_, UC_X86_REG_ESP, esp);
  SetReg(uc_, UC_X86_REG_EBX, SavedEbx);
  SetReg(uc_, UC_X86_REG_ESI, SavedEsi);
  SetReg(uc_, UC_X86_REG_EDI, SavedEdi);
  SetReg(uc_, UC_X86_REG_EBP, SavedEbp);
  SetReg(uc_, UC_X86_REG_EIP, address);
  bool returned = false;
  {
    ++t.depth;
    const AtScopeEnd leave([&t] { --t.depth; });
    returned = RunLevel();
  }
  if (!returned) Fault(what + " was suspended inside a call");
  const uint32_t expected =
      convention == Convention::Cdecl ? argsAt : argsAt + 4 * static_cast<uint32_t>(args.size());
  const uint32_t left = Reg(uc_, UC_X86_REG_ESP);
  if (left != expected)
    Fault(what + " returned with ESP " + Hex(left) + " where its convention leaves " +
          Hex(expected));
  if (Reg(uc_, UC_X86_REG_EBX) != SavedEbx || Reg(uc_, UC_X86_REG_ESI) != SavedEsi ||
      Reg(uc_, UC_X86_REG_EDI) != SavedEdi || Reg(uc_, UC_X86_REG_EBP) != SavedEbp)
    Fault(what + " did not keep EBX, ESI, EDI and EBP");
  const uint32_t eax = Reg(uc_, UC_X86_REG_EAX);
  if (saved) uc_context_restore(uc_, saved);
  return eax;
}

// A thread that faults ends its call, and the calling thread is current
// again, so that the machine stays usable and the thread may be started
// anew; the report was made where the fault was raised.
Cpu::Ran Cpu::Start(int thread, uint32_t address, const std::vector<uint32_t>& args,
                    Convention convention, const std::string& what) {
  StepControl step(*this);
  const int from = thread_;
  step.SwitchTo(thread);
  try {
    step.EnterFrame(thread, address, args, convention, what);
    const bool returned = RunLevel();
    if (returned) step.EndCall();
    step.SwitchTo(from);
    return returned ? Ran::Returned : Ran::Suspended;
  } catch (...) {
    threads_[static_cast<size_t>(thread)].End();
    step.SwitchTo(from);
    throw;
  }
}

Cpu::Ran Cpu::Resume(int thread) {
  StepControl step(*this);
  const int from = thread_;
  step.SwitchTo(thread);
  try {
    const bool returned = RunLevel();
    if (returned) threads_[static_cast<size_t>(thread)].End();
    step.SwitchTo(from);
    return returned ? Ran::Returned : Ran::Suspended;
  } catch (...) {
    threads_[static_cast<size_t>(thread)].End();
    step.SwitchTo(from);
    throw;
  }
}

}  // namespace runner

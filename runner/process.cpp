// The process itself: the rooms put together as it loads, and the calls
// into it. The loader is in loader/, the system's libraries in system/.
#include "runner/process.h"

#include "platform/sim/sim.h"
#include "runner/preempt/preemption.h"

namespace runner {

namespace {

// Where the 32-bit module keeps the adjustment record's address among its
// module-wide items: after nine 32-bit items and four 64-byte locks aligned
// to 8.
constexpr uint32_t ModuleStateAdjustmentRecord = 296;
constexpr uint32_t AdjustmentRecordSize = 112;

// The loader's process attach of one image (0: the DLL), then the work
// items it queued.
uint32_t AttachImage(Images& images, Kernel32Threads& threads, size_t image, uint64_t budget) {
  const uint32_t result = images.ProcessAttach(image, budget);
  threads.RunDueWorkers();
  return result;
}

}  // namespace

std::unique_ptr<Process> Process::Load(const ProcessOptions& options, std::string& error) {
  std::unique_ptr<Process> process(new Process);
  std::shared_ptr<sim::World> world = options.world ? options.world : sim::CurrentWorld();
  const sim::WorldScope scope(world);
  // A new process holds no named kernel objects of an earlier one: the
  // module's copies find each other by the names they made.
  sim::ClearEvents();
  process->cpu_ = std::make_unique<Cpu>(options.threads);
  Cpu& cpu = *process->cpu_;
  process->frameMicroseconds_ = options.frameMicroseconds;
  process->entryBudget_ = options.entryBudget;
  if (options.stop) cpu.Meter().StopWhen(options.stop);
  if (options.preemptive) process->preemption_ = std::make_unique<Preemption>(cpu);
  process->images_ = std::make_unique<Images>(cpu);
  if (!process->images_->Load(options.dllPath, options.image, options.base,
                              process->preemption_.get(), error))
    return nullptr;
  // Shared: everything above the stacks (images, the arena, the engine's
  // memory); the stacks and the thread blocks are each thread's own.
  if (options.preemptive && options.countShared)
    process->preemption_->CountSharedAccesses(StackArea + StackSize * MaxThreads, UINT32_MAX);
  process->system_ =
      std::make_unique<runner::System>(cpu, *process->images_, options.moduleFileName);
  process->System().world = std::move(world);
  if (!process->images_->Bind(process->system_->Imports(), error)) return nullptr;
  return process;
}

Process::~Process() = default;

bool Process::LoadCopy(const std::string& dllPath, uint32_t base, std::string& error) {
  return images_->LoadCopy(dllPath, base, system_->Imports(), error);
}

CallOutcome Process::Guarded(const std::function<uint32_t()>& body) {
  if (ended_) return *ended_;
  const sim::WorldScope world(System().world);
  Threads().CallBegins();
  try {
    CallOutcome outcome;
    outcome.value = body();
    return outcome;
  } catch (const RunEnded& end) {
    CallOutcome outcome;
    outcome.kind =
        end.kind == RunEnded::Kind::Exited ? CallOutcome::Kind::Exited : CallOutcome::Kind::Faulted;
    outcome.exitCode = end.exitCode;
    outcome.report = end.what();
    ended_ = outcome;
    return outcome;
  }
}

CallOutcome Process::Attach() {
  return Guarded([this] { return AttachImage(*images_, Threads(), 0, entryBudget_); });
}

CallOutcome Process::AttachCopy(size_t copy) {
  return Guarded([this, copy] { return AttachImage(*images_, Threads(), copy + 1, entryBudget_); });
}

CallOutcome Process::CallExport(const std::string& name, const std::vector<uint32_t>& args) {
  auto found = Image().exports.find(name);
  if (found == Image().exports.end()) {
    CallOutcome outcome;
    outcome.kind = CallOutcome::Kind::Faulted;
    outcome.report = "the image exports no " + name;
    return outcome;
  }
  return CallAddress(Base() + found->second, args, name);
}

CallOutcome Process::CallAddress(uint32_t address, const std::vector<uint32_t>& args,
                                 const std::string& what) {
  return Guarded([&] { return cpu_->Call(address, args, Convention::Cdecl, what); });
}

CallOutcome Process::PresentFrame() {
  return Guarded([this] {
    Threads().RunDueWorkers();
    const uint32_t bitmap = Engine().ScreenCell();
    uint32_t result = 0xFFFFFFFF;
    if (bitmap) {
      const uint32_t method = Engine().ScreenSlot(bitmap);
      if (method) result = cpu_->Call(method, {bitmap}, Convention::Cdecl, "the screen method");
    }
    System().clock += frameMicroseconds_;
    return result;
  });
}

CallOutcome Process::Pass(uint32_t microseconds) {
  return Guarded([this, microseconds] {
    System().clock += microseconds;
    Threads().RunDueWorkers();
    return 0u;
  });
}

uint32_t Process::AdjustmentRecord() {
  const uint32_t items = Symbol("_ModuleState");
  if (!items) return 0;
  const uint32_t record = cpu_->Read32(items + ModuleStateAdjustmentRecord);
  // The record is the first block the attachment takes from LocalAlloc.
  if (!system_->Memory().IsLocalBlock(record) ||
      cpu_->Blocks().BlockSize(record) < AdjustmentRecordSize)
    return 0;
  return record;
}

}  // namespace runner

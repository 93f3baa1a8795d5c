// Saving and restoring the process: the machine and the runner's record.
#include <stdexcept>

#include "runner/process.h"

namespace runner {

struct Process::Snapshot {
  std::shared_ptr<const Cpu::Snapshot> machine;
  sim::World world;
  std::map<std::string, int> calls;
  HandleTable handles;
  std::set<uint32_t> heaps;
  std::map<uint32_t, void*> heapBlocks;
  std::map<uint32_t, void*> localBlocks;
  LockTable::Holdings locks;
  ThreadHost* threadHost = nullptr;
  std::map<void*, uint32_t> bridges;
  std::set<uintptr_t> emulatedRoutines;
  std::vector<Worker> workers;
  int workerPasses = 0;
  uint64_t clock = 0;
  uint64_t mainSleptInCall = 0;
  std::vector<SleepRecord> sleeps;
  std::optional<Outcome> ended;
  std::map<uint32_t, void*> bitmaps;
  std::map<int32_t, uint32_t> sharedTables;
  uint32_t screenCell = 0;
  int hostScreenCalls = 0;
  uint32_t frameRecord = 0;
  bool frameKnown = false;
  bool createFails = false;
  std::vector<DrawCall> drawCalls;
  size_t copies = 0;
};

std::shared_ptr<const Process::Snapshot> Process::Save() {
  auto s = std::make_shared<Snapshot>();
  s->machine = cpu_->Save();
  s->world = *world_;
  s->calls = calls_;
  s->handles = handles_;
  s->heaps = heaps_;
  s->heapBlocks = heapBlocks_;
  s->localBlocks = localBlocks_;
  s->locks = locks_.Holding();
  s->threadHost = threadHost_;
  s->bridges = bridges_;
  s->emulatedRoutines = emulatedRoutines_;
  s->workers = workers_;
  s->workerPasses = workerPasses_;
  s->clock = clock_;
  s->mainSleptInCall = mainSleptInCall_;
  s->sleeps = sleeps_;
  s->ended = ended_;
  s->bitmaps = bitmaps_;
  s->sharedTables = sharedTables_;
  s->screenCell = screenCell_;
  s->hostScreenCalls = hostScreenCalls_;
  s->frameRecord = frameRecord_;
  s->frameKnown = frameKnown_;
  s->createFails = createFails_;
  s->drawCalls = drawCalls_;
  s->copies = copies_.size();
  return s;
}

void Process::Restore(const Snapshot& s) {
  // A copy's image stays mapped.
  if (copies_.size() != s.copies) throw std::logic_error("the run mapped a further copy");
  cpu_->Restore(*s.machine);
  *world_ = s.world;
  heaps_ = s.heaps;
  heapBlocks_ = s.heapBlocks;
  localBlocks_ = s.localBlocks;
  locks_.Restore(s.locks);
  calls_ = s.calls;
  handles_ = s.handles;
  threadHost_ = s.threadHost;
  bridges_ = s.bridges;
  emulatedRoutines_ = s.emulatedRoutines;
  workers_ = s.workers;
  workerPasses_ = s.workerPasses;
  clock_ = s.clock;
  mainSleptInCall_ = s.mainSleptInCall;
  sleeps_ = s.sleeps;
  ended_ = s.ended;
  bitmaps_ = s.bitmaps;
  sharedTables_ = s.sharedTables;
  screenCell_ = s.screenCell;
  hostScreenCalls_ = s.hostScreenCalls;
  frameRecord_ = s.frameRecord;
  frameKnown_ = s.frameKnown;
  createFails_ = s.createFails;
  drawCalls_ = s.drawCalls;
}

}  // namespace runner

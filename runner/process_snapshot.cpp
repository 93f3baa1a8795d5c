// Saving and restoring the process: the machine, then each room its own.
#include <stdexcept>

#include "runner/process.h"

namespace runner {

struct Process::Snapshot {
  std::shared_ptr<const Cpu::Snapshot> machine;
  System::State system;
  sim::World world;
  size_t images = 0;
  std::optional<CallOutcome> ended;
};

std::shared_ptr<const Process::Snapshot> Process::Save() {
  auto s = std::make_shared<Snapshot>();
  s->machine = cpu_->Save();
  s->system = system_->Save();
  s->world = *System().world;
  s->images = images_->Count();
  s->ended = ended_;
  return s;
}

void Process::Restore(const Snapshot& s) {
  // A copy's image stays mapped.
  if (images_->Count() != s.images) throw std::logic_error("the run mapped a further copy");
  cpu_->Restore(*s.machine);
  system_->Restore(s.system);
  *System().world = s.world;
  ended_ = s.ended;
}

}  // namespace runner

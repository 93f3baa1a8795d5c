// Saving and restoring the process: the machine, then each room its own.
#include <stdexcept>

#include "runner/process.h"

namespace runner {

struct Process::Snapshot {
  std::shared_ptr<const Cpu::Snapshot> machine;
  System::State system;
  size_t images = 0;
  std::optional<Outcome> ended;
};

std::shared_ptr<const Process::Snapshot> Process::Save() {
  auto s = std::make_shared<Snapshot>();
  s->machine = cpu_->Save();
  s->system = system_->Save();
  s->images = images_->Count();
  s->ended = ended_;
  return s;
}

void Process::Restore(const Snapshot& s) {
  // Blocks and locks the simulated platform holds, and copies mapped since,
  // cannot be brought back.
  if (images_->Count() != s.images || !system_->Restorable(s.system))
    throw std::logic_error("the run changed the simulated platform's heaps, blocks or locks");
  cpu_->Restore(*s.machine);
  system_->Restore(s.system);
  ended_ = s.ended;
}

}  // namespace runner

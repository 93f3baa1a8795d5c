#include "runner/system/system.h"

#include <stdexcept>

#include "runner/system/libraries.h"

namespace runner {

// The order is each stand-in's place in the runner's own area and of the
// memory the libraries take as they load.
System::System(Cpu& machine, const Images& images, const std::string& moduleFileName)
    : context_(machine, images) {
  auto threads = std::make_unique<Kernel32Threads>(context_);
  auto memory = std::make_unique<Kernel32Memory>(context_);
  auto engine = std::make_unique<runner::Engine>(context_);
  threads_ = threads.get();
  memory_ = memory.get();
  engine_ = engine.get();
  Add(std::move(threads));
  Add(MakeKernel32Modules(context_));
  Add(std::move(memory));
  Add(MakeUser32(context_));
  Add(MakeShell32(context_));
  Add(MakeMsvcrt(context_));
  Add(std::move(engine));
  Add(MakeKernel32Files(context_, moduleFileName));
}

// Each call of a stand-in is counted by its routine's name. A library is
// several files (KERNEL32 by concern), so a routine two of them answer is
// refused rather than one of them left unreachable.
void System::Add(std::unique_ptr<Library> library) {
  Cpu& cpu = context_.machine;
  for (StandIn& standIn : library->StandIns()) {
    const std::string key = ImportKey(library->Dll(), standIn.name);
    if (imports_.count(key))
      throw std::logic_error("two stand-ins for " + library->Dll() + "!" + standIn.name);
    if (!standIn.routine) {
      imports_[key] = standIn.data;
      continue;
    }
    int& calls = context_.Counter(standIn.name);
    imports_[key] =
        cpu.AddStandIn(library->Dll() + "!" + standIn.name, standIn.convention, standIn.argBytes,
                       [&calls, routine = std::move(standIn.routine)](const StandInArgs& args) {
                         ++calls;
                         return routine(args);
                       });
  }
  libraries_.push_back(std::move(library));
}

System::State System::Save() const {
  State state{context_.Save(), {}};
  for (const auto& library : libraries_) state.libraries.push_back(library->Save());
  return state;
}

void System::Restore(const State& state) {
  context_.Restore(state.shared);
  for (size_t i = 0; i < libraries_.size(); ++i) libraries_[i]->Restore(state.libraries[i]);
}

}  // namespace runner

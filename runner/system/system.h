// The emulated system: its libraries, each with its stand-ins and its
// state, and the context they share. The libraries register their
// stand-ins in a fixed order, each at the next emulated address.
#pragma once

#include <any>
#include <memory>
#include <string>
#include <vector>

#include "runner/loader/images.h"
#include "runner/system/context.h"
#include "runner/system/engine.h"
#include "runner/system/kernel32_memory.h"
#include "runner/system/kernel32_threads.h"
#include "runner/system/library.h"

namespace runner {

class System {
 public:
  // moduleFileName: what GetModuleFileNameA names for the DLL (empty: it
  // fails).
  System(Cpu& machine, const Images& images, const std::string& moduleFileName);
  System(const System&) = delete;
  System& operator=(const System&) = delete;

  // Where the image's imports bind.
  const ImportTable& Imports() const { return imports_; }
  Context& Shared() { return context_; }
  Kernel32Threads& Threads() { return *threads_; }
  Kernel32Memory& Memory() { return *memory_; }
  runner::Engine& Engine() { return *engine_; }

  // The shared context's state and every library's.
  struct State {
    Context::State shared;
    std::vector<std::any> libraries;
  };
  State Save() const;
  void Restore(const State& state);

 private:
  void Add(std::unique_ptr<Library> library);

  Context context_;
  std::vector<std::unique_ptr<Library>> libraries_;
  Kernel32Threads* threads_ = nullptr;
  Kernel32Memory* memory_ = nullptr;
  runner::Engine* engine_ = nullptr;
  ImportTable imports_;
};

}  // namespace runner

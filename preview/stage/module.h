// The module this run drives: the native build linked into the program, or
// the shipped QuorvelHandler.dll under the i686 runner. Everything the
// preview does with the module goes through this one interface, so nothing
// outside stage/ knows which build is running.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "preview/input/script.h"
#include "preview/stage/adjustment_copy.h"

namespace preview {

struct ModuleChoice {
  bool dll = false;
  std::string dllPath;            // the DLL to run; empty: found as FindDll says
  std::vector<uint8_t> dllImage;  // its bytes, once ReadModuleFile has read them
  std::string debugPath;          // the debug file it links, beside it; empty: none
  // The DLL learns its own file name, and so finds a recording folder
  // beside it, as in the game; off for the run that only finds the length.
  bool recordable = true;
};

// Instructions the DLL's TLS callbacks and entry routine may run in its load
// before the load is refused: the built DLL's load takes under ten thousand;
// counted one by one, the budget is spent in about a second.
constexpr uint64_t EntryInstructionBudget = 10'000'000;

class Module {
 public:
  virtual ~Module() = default;
  // The library entry routine's process attach (start-up and the
  // attachment to "Alleg40.Dll"), then the hook worker's first pass,
  // against the engine that is set up. False with the reason when the
  // module did not attach or did not hook the screen.
  virtual bool Load(std::string& error) = 0;
  // A scripted call; the result as the trace shows it.
  virtual std::string Call(const ScriptCall& call) = 0;
  // One presented frame: the screen method in the screen bitmap's slot,
  // which the module has hooked.
  virtual void Present() = 0;
  // The record as it stands now.
  virtual AdjustmentCopy Record() = 0;
};

// The module of the choice; the DLL is not read until Load.
std::unique_ptr<Module> MakeModule(const ModuleChoice& choice);

// The places --module dll looks without a path, in order: beside the
// program, then the win32 build of the build tree the program sits in
// (PROGRAM_DIR/../../win32/, as build/linux/preview/ lies beside
// build/win32/).
std::vector<std::string> DllPlaces();

// The running program's own file (empty when the system does not say).
std::filesystem::path ProgramPath();

// The first of DllPlaces that holds a file; false with a message naming
// every place looked at.
bool FindDll(std::string& path, std::string& error);

// Completes the choice before anything is made: a DLL without a path is
// found by FindDll. False with the reason.
bool ResolveModuleChoice(ModuleChoice& choice, std::string& error);

// Reads the chosen DLL (read_file.h, at most the runner's largest image
// file) before anything is made, and checks that it is a 32-bit PE image
// that exports the twelve routines. Nothing to do for the native build.
// False with the reason, which names the path: bad input. Says on stderr
// when the image has no COFF symbols (the release DLL without its debug
// file beside it): the trace and curves then lack the record's columns.
// Sets debugPath to the debug file the DLL links, whether there or not.
bool CheckModuleFile(ModuleChoice& choice, std::string& error);

// The files the module has made in this process: the recording of the run,
// when a recording folder stands beside the DLL.
std::vector<std::string> ModuleFiles();
// Removes them, for a run that ends without its outputs: a failed or
// interrupted run leaves the folder as it was.
void RemoveModuleFiles();

// Runs observer first when the module ends the process (as it ends the
// game), whichever build it is.
void WhenModuleEndsProcess(void (*observer)());

}  // namespace preview

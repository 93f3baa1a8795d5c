// One fixture, two builds: a scenario runs against a fresh load of the
// module's native build or of the shipped DLL under the runner, over the
// same simulated desktop, and leaves a transcript (what it noted, every
// message box, and the exit when the module ended the process). The native
// build runs in a child process, since its fatal paths end the process;
// the DLL's end only its emulated run.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/os.h"

namespace targets {

enum class Build { Native, Dll };

class Transcript {
 public:
  explicit Transcript(std::function<void(const std::string&)> sink) : sink_(std::move(sink)) {}
  void Note(const std::string& line) { sink_(line + "\n"); }
  // Boxes and tray notices name this window so instead of by handle.
  void NameWindow(OsWindow window, const std::string& name) { names_[window] = name; }
  std::string WindowName(OsWindow window) const;

 private:
  std::function<void(const std::string&)> sink_;
  std::map<OsWindow, std::string> names_;
};

class Target {
 public:
  virtual ~Target() = default;
  // Replaces "Alleg40.Dll" (the default one has its screen cell).
  virtual void InstallAllegro(bool withScreenCell) = 0;
  // The loader's process attach, then the worker's first pass; the result
  // of the entry routine.
  virtual int32_t Load() = 0;
  // An export with 32-bit words (floats as their bits).
  virtual int32_t Call(const std::string& routine, const std::vector<uint32_t>& words) = 0;
  virtual int32_t CheckModuleVersion(int32_t mode, const char* caller, uint32_t minor,
                                     int32_t major) = 0;
  // GetQRVFunctionsTable's result, named: "null", "FunctionsTable" or the
  // routine it points at, with " count=N" when a count cell was passed.
  virtual std::string FunctionsTable(bool withCount, int32_t slot) = 0;
  virtual void Frame() = 0;       // one engine frame
  virtual void WorkerPass() = 0;  // simulated time for one more worker pass
  virtual bool Hooked() = 0;      // the frame hook is in the screen bitmap's slot
  virtual void HostPutsOtherMethod() = 0;
  virtual void HostReplacesScreen() = 0;  // a new screen bitmap with the host's method
  virtual int HostMethodCalls() = 0;      // of the host's method, over every screen bitmap
  virtual int QueuedWorkItems() = 0;
  virtual uint32_t LastError() = 0;
  virtual int PivotCalls() = 0;
};

using Scenario = std::function<void(Target&, Transcript&)>;

// Runs the scenario against a fresh load of the build over a reset
// simulated platform with "Alleg40.Dll" installed; returns its transcript.
std::string Run(Build build, const Scenario& scenario);

std::string Name(Build build);

}  // namespace targets

// Which build of the module the preview runs: the native one linked into
// the program, or the shipped QuorvelHandler.dll under the i686 runner. The
// rest of the preview reaches either through the same few routines.
#pragma once

#include <string>

#include "preview/script.h"

namespace preview {

struct ModuleChoice {
  bool dll = false;
  std::string dllPath;  // the DLL to run; empty: the one ./run preview builds
};

void ChooseModule(const ModuleChoice& choice);
bool DllModuleChosen();
const char* DefaultDllPath();

// The DLL's load: the library entry routine's process attach and the
// worker's first pass, against the engine the preview has set up (its
// screen bitmap, its frame through the engine image, "Alleg40.Dll"). False
// with the reason when the DLL cannot be loaded or did not attach.
bool LoadDllModule(std::string& error);

// A scripted call, made on the chosen build; the result as the trace shows
// it.
std::string CallScriptRoutine(const ScriptCall& call);

// One presented frame through the DLL's hook in the screen bitmap.
void PresentDllFrame();

// The record's current scale, angle and AngleCR; false before it exists.
bool CurrentRecordValues(float& scale, float& angle, float& angleCr);

}  // namespace preview

#include "preview/stage/module.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>

#include "exports/export_table.h"
#include "native/pe_image.h"
#include "platform/sim/sim.h"
#include "preview/common/messages.h"
#include "preview/input/exports.h"
#include "preview/input/read_file.h"
#include "preview/stage/module_builds.h"
#include "runner/loader/debug_file.h"

namespace preview {

namespace {

constexpr char DllName[] = "QuorvelHandler.dll";

// The folder of the running program, whatever the current folder is.
std::filesystem::path ProgramFolder() { return ProgramPath().parent_path(); }

}  // namespace

std::filesystem::path ProgramPath() {
  // readlink writes no terminating zero, so one byte is held back for it. A path longer than 4095
  // bytes would come back cut short.
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  path[length] = '\0';
  return path;
}

std::unique_ptr<Module> MakeModule(const ModuleChoice& choice) {
  if (!choice.dll) return MakeNativeModule();
  // The image is copied out of the choice, so CheckModuleFile must have filled dllImage by now;
  // otherwise the DLL module gets no bytes.
  return MakeDllModule(choice.dllPath, choice.dllImage, choice.recordable);
}

std::vector<std::string> DllPlaces() {
  const std::filesystem::path folder = ProgramFolder();
  if (folder.empty()) return {};
  // The dots are folded in the text alone, without asking the disk: from /b/linux/preview the
  // second place becomes /b/win32/QuorvelHandler.dll.
  return {(folder / DllName).lexically_normal().string(),
          (folder / ".." / ".." / "win32" / DllName).lexically_normal().string()};
}

bool FindDll(std::string& path, std::string& error) {
  const std::vector<std::string> places = DllPlaces();
  for (const std::string& place : places) {
    std::error_code code;
    // With the error code given, a place that cannot be examined counts as absent instead of
    // throwing, and the search goes on.
    if (std::filesystem::exists(place, code)) {
      path = place;
      return true;
    }
  }
  error = std::string("no ") + DllName + " to run: looked for";
  for (size_t i = 0; i < places.size(); ++i)
    error += (i == 0 ? " " : i + 1 == places.size() ? " and " : ", ") + places[i];
  error += " (./run build makes build/win32/" + std::string(DllName) +
           "; --module dll=PATH runs another)";
  return false;
}

bool ResolveModuleChoice(ModuleChoice& choice, std::string& error) {
  // A path that was given is accepted here without a look at the disk; CheckModuleFile reports it
  // if it cannot be read.
  return !choice.dll || !choice.dllPath.empty() || FindDll(choice.dllPath, error);
}

AdjustmentCopy CopyRecord(const ScreenAdjustment& record) {
  AdjustmentCopy out;
  out.known = true;
  out.resetTimer = record.resetTimer;
  out.scaleTimer = record.scaleTimer;
  out.positionTimer = record.positionTimer;
  out.angleTimer = record.angleTimer;
  out.angleCrTimer = record.angleCrTimer;
  out.scaleTarget = record.scaleTarget;
  out.scaleCurrent = record.scaleCurrent;
  out.angleTarget = record.angleTarget;
  out.angleCurrent = record.angleCurrent;
  out.angleCrTarget = record.angleCrTarget;
  out.angleCrCurrent = record.angleCrCurrent;
  out.pivotX = record.pivotX;
  out.pivotY = record.pivotY;
  out.placeX = record.placeX;
  out.placeY = record.placeY;
  out.drawX = record.drawX;
  out.drawY = record.drawY;
  out.drawPivotX = record.drawPivotX;
  out.drawPivotY = record.drawPivotY;
  out.offsetX = record.offsetX;
  out.offsetY = record.offsetY;
  return out;
}

bool CheckModuleFile(ModuleChoice& choice, std::string& error) {
  if (!choice.dll) return true;
  if (!ReadInputFile(choice.dllPath, native::MaxImageFileSize, "DLL", choice.dllImage, error)) {
    error = choice.dllPath + ": " + error;
    return false;
  }
  std::string why;
  std::optional<native::PeImageFile> image =
      native::ReadPeImage(choice.dllImage, choice.dllPath, why);
  if (!image) {
    error = why + " (--module dll=PATH wants a build of the module: a 32-bit Windows DLL)";
    return false;
  }
  for (const ExportRoutine& routine : ExportRoutines())
    if (!image->exports.count(routine.name)) {
      error = choice.dllPath + ": not a Quorvel Handler DLL: it exports no " + routine.name;
      return false;
    }
  choice.debugPath = runner::LinkedDebugFile(choice.dllPath, *image);
  const std::string missing = runner::LoadDebugSymbols(choice.dllPath, *image);
  if (!missing.empty())
    SayWarning(choice.dllPath + ": " + missing +
               "; the trace and the curves leave out the record's values, and " +
               Exports[ExportGetQRVFunctionsTable].name + "'s result is not named");
  return true;
}

std::vector<std::string> ModuleFiles() { return sim::CreatedFiles(); }

void RemoveModuleFiles() {
  for (const std::string& path : sim::CreatedFiles()) unlink(path.c_str());
}

void WhenModuleEndsProcess(void (*observer)()) {
  // The lambda holds its own copy of the pointer, so it stays valid after this call returns; the
  // exit code is dropped.
  sim::SetExitObserver([observer](uint32_t) { observer(); });
}

}  // namespace preview

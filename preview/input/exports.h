// The twelve routines the module exports, as an effect script names them:
// their names and the kinds of their arguments. The engine makes the calls
// (stage/module.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "preview/input/script.h"

namespace preview {

struct ExportRoutine {
  const char* name;
  std::vector<ArgKind> kinds;
  std::vector<const char*> parameters;  // names, for messages
};

const std::vector<ExportRoutine>& ExportRoutines();

// Null when no routine has exactly this name.
const ExportRoutine* FindExport(std::string_view name);

// A routine whose name differs only in letter case, or null.
const ExportRoutine* FindExportIgnoringCase(std::string_view name);

}  // namespace preview

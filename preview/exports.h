// The twelve routines the module exports, as an effect script may call them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "preview/script.h"

namespace preview {

struct ExportRoutine {
  const char* name;
  std::vector<ArgKind> kinds;
  std::vector<const char*> parameters;  // names, for messages
  // Calls the routine with the parsed arguments; the result as the trace
  // shows it.
  std::string (*call)(const std::vector<ArgValue>& args);
};

const std::vector<ExportRoutine>& ExportRoutines();

// Null when no routine has exactly this name.
const ExportRoutine* FindExport(std::string_view name);

// A routine whose name differs only in letter case, or null.
const ExportRoutine* FindExportIgnoringCase(std::string_view name);

}  // namespace preview

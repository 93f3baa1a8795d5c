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

// The routine whose name is nearest (fewest letters added, dropped or
// changed, letter case aside), when it is near enough to be a typing slip
// (at most 3 edits, and at most a third of the name); else null.
const ExportRoutine* FindNearestExport(std::string_view name);

}  // namespace preview

// The twelve routines the module exports, as an effect script names them:
// their names and the kinds of their arguments, read off the exports' table
// (exports/export_table.h). The engine makes the calls (stage/module.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "preview/input/script.h"

namespace preview {

struct ExportRoutine {
  const char* name;
  int id;  // the place in the exports' table: an ExportId
  std::vector<ArgKind> kinds;
  std::vector<std::string> parameters;  // names, for messages: "caller name"
};

const std::vector<ExportRoutine>& ExportRoutines();

// Null when no routine has exactly this name.
const ExportRoutine* FindExport(std::string_view name);

// The routine whose name is nearest (fewest letters added, dropped or
// changed, letter case aside), when it is near enough to be a typing slip
// (at most 3 edits, and at most a third of the name); else null.
const ExportRoutine* FindNearestExport(std::string_view name);

}  // namespace preview

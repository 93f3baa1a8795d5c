/*
 * Describes the routines a script can call in one constant table, and looks them up by name,
 * either exactly or ignoring letter case. The lookups return pointers into that table, which
 * callers must not free.
 */
#include "preview/input/exports.h"

#include <strings.h>

namespace preview {

namespace {

using K = ArgKind;

// In each entry the kinds and the parameter names run in parallel and in call order, so both lists
// must change together: SetScreenScale has three of each.
const std::vector<ExportRoutine> routines = {
    {"CheckModuleVersion",
     {K::Integer, K::Text, K::Integer, K::Integer},
     {"mode", "caller name", "required minor", "required major"}},
    {"CheckEngineVersion", {}, {}},
    {"GetQRVFunctionsTable", {K::Count, K::Integer}, {"count", "slot"}},
    {"RaiseSpecialProcedure", {}, {}},
    {"SetScreenOptionFlags", {K::Integer, K::Integer}, {"flag request", "option request"}},
    {"SetScreenResetTimer", {K::Integer}, {"timer"}},
    {"SetScreenPosition",
     {K::Integer, K::Integer, K::Integer, K::Integer},
     {"mode", "timer", "vertical offset", "horizontal offset"}},
    {"SetScreenScale", {K::Integer, K::Integer, K::Float}, {"mode", "timer", "scale"}},
    {"SetScreenScaleFocusSpeed", {K::Integer, K::Float}, {"mode", "speed"}},
    {"SetScreenAngle", {K::Integer, K::Integer, K::Float}, {"mode", "timer", "degrees"}},
    {"SetScreenAngleCR", {K::Integer, K::Integer, K::Float}, {"mode", "timer", "factor"}},
    {"SetScreenAngleFocusSpeed", {K::Integer, K::Float}, {"mode", "speed"}},
};

}  // namespace

const std::vector<ExportRoutine>& ExportRoutines() { return routines; }

const ExportRoutine* FindExport(std::string_view name) {
  for (const ExportRoutine& routine : routines)
    if (name == routine.name) return &routine;
  return nullptr;
}

const ExportRoutine* FindExportIgnoringCase(std::string_view name) {
  for (const ExportRoutine& routine : routines) {
    const std::string_view candidate = routine.name;
    // Equal lengths are required first, since strncasecmp compares only name.size() characters:
    // without the check "setscreen" would match SetScreenOptionFlags.
    if (candidate.size() == name.size() &&
        strncasecmp(candidate.data(), name.data(), name.size()) == 0)
      return &routine;
  }
  return nullptr;
}

}  // namespace preview

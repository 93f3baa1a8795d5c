#include "preview/input/exports.h"

#include <algorithm>
#include <cctype>

namespace preview {

namespace {

using K = ArgKind;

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

namespace {

// Levenshtein distance, letter case aside.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
      const size_t next = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = row[j];
      row[j] = next;
    }
  }
  return row[b.size()];
}

}  // namespace

const ExportRoutine* FindNearestExport(std::string_view name) {
  const ExportRoutine* nearest = nullptr;
  size_t best = std::min<size_t>(3, name.size() / 3);
  for (const ExportRoutine& routine : routines) {
    const size_t distance = EditDistance(name, routine.name);
    if (distance <= best && (!nearest || distance < best)) {
      nearest = &routine;
      best = distance;
    }
  }
  return nearest;
}

}  // namespace preview

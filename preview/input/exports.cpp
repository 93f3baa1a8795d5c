#include "preview/input/exports.h"

#include <strings.h>

#include <cctype>
#include <utility>

#include "exports/export_table.h"

namespace preview {

namespace {

ArgKind KindOf(ExportKind kind) {
  switch (kind) {
    case ArgFloat:
      return ArgKind::Float;
    case ArgText:
      return ArgKind::Text;
    case ArgCount:
      return ArgKind::Count;
    default:
      return ArgKind::Integer;
  }
}

// A parameter's name as messages give it: "callerName" is "caller name".
std::string Spoken(const char* name) {
  std::string text;
  for (const char* c = name; *c; ++c) {
    if (std::isupper(static_cast<unsigned char>(*c))) {
      text += ' ';
      text += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    } else {
      text += *c;
    }
  }
  return text;
}

std::vector<ExportRoutine> ReadTable() {
  std::vector<ExportRoutine> routines;
  for (int id = 0; id < ExportCount; ++id) {
    const ExportRow& row = Exports[id];
    ExportRoutine routine{row.name, id, {}, {}};
    for (int i = 0; i < ExportArgumentCount(row); ++i) {
      routine.kinds.push_back(KindOf(row.arguments[i].kind));
      routine.parameters.push_back(Spoken(row.arguments[i].name));
    }
    routines.push_back(std::move(routine));
  }
  return routines;
}

}  // namespace

const std::vector<ExportRoutine>& ExportRoutines() {
  static const std::vector<ExportRoutine> routines = ReadTable();
  return routines;
}

const ExportRoutine* FindExport(std::string_view name) {
  for (const ExportRoutine& routine : ExportRoutines())
    if (name == routine.name) return &routine;
  return nullptr;
}

const ExportRoutine* FindExportIgnoringCase(std::string_view name) {
  for (const ExportRoutine& routine : ExportRoutines()) {
    const std::string_view candidate = routine.name;
    if (candidate.size() == name.size() &&
        strncasecmp(candidate.data(), name.data(), name.size()) == 0)
      return &routine;
  }
  return nullptr;
}

}  // namespace preview

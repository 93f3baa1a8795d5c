/*
 * Turns the exports' table into a list of routines with script argument kinds and readable
 * parameter names, and finds routines in it by name. ExportRoutines builds the list on its first
 * call and keeps it until the program exits, so the pointers from both lookups stay valid. One
 * lookup needs the exact name; the other takes the smallest edit distance within a limit.
 */
#include "preview/input/exports.h"

#include <algorithm>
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
    // A kind without a case above reads as an integer.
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

namespace {

// Levenshtein distance, letter case aside.
size_t EditDistance(std::string_view a, std::string_view b) {
  // After i letters of a, row[j] is their distance to the first j letters of b.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
      // row[j] is still the previous row's value and row[j - 1] already this row's; diagonal keeps
      // what row[j - 1] held before it was overwritten.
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
  // The third rounds down: 2 letters allow only a difference in case, 7 allow 2 edits, 9 or more
  // allow 3.
  size_t best = std::min<size_t>(3, name.size() / 3);
  for (const ExportRoutine& routine : ExportRoutines()) {
    const size_t distance = EditDistance(name, routine.name);
    // The first match may lie right at the limit; later ones must be strictly nearer, so a tie
    // keeps the earlier table row.
    if (distance <= best && (!nearest || distance < best)) {
      nearest = &routine;
      best = distance;
    }
  }
  return nearest;
}

}  // namespace preview

// The twelve exported routines, written out once. Everything that names an
// export or lays out its arguments is built from this list or checked
// against it: the functions table and the handshake, the recording's names,
// the preview's script reader and its calls into either build, the explorer.
// The public header and res/QuorvelHandler.def are checked against it by
// tests/exports_table_test.cpp.
//
// A row: the name, the slot in the functions table (-1: not in the table),
// the result, and the arguments in order, each its kind and its name as the
// public header spells it. The rows are in the order the recording and the
// preview list the routines: the slot order, with GetQRVFunctionsTable,
// which hands out the table, among the handshake routines.
//
// Plain data only: the module compiles this into the DLL.
#pragma once

#include <cstdint>

#define QRV_EXPORTS(X, ...)                                                      \
  X(__VA_ARGS__, CheckModuleVersion, 0, ResultWord,                              \
    ({ArgWord, "mode"}, {ArgText, "callerName"}, {ArgUnsigned, "requiredMinor"}, \
     {ArgWord, "requiredMajor"}))                                                \
  X(__VA_ARGS__, CheckEngineVersion, 1, ResultWord, ())                          \
  X(__VA_ARGS__, GetQRVFunctionsTable, -1, ResultAddress,                        \
    ({ArgCount, "count"}, {ArgWord, "slot"}))                                    \
  X(__VA_ARGS__, RaiseSpecialProcedure, 2, ResultWord, ())                       \
  X(__VA_ARGS__, SetScreenOptionFlags, 3, ResultWord,                            \
    ({ArgWord, "flagRequest"}, {ArgWord, "optionRequest"}))                      \
  X(__VA_ARGS__, SetScreenResetTimer, 4, ResultWord, ({ArgWord, "timer"}))       \
  X(__VA_ARGS__, SetScreenPosition, 5, ResultWord,                               \
    ({ArgWord, "mode"}, {ArgWord, "timer"}, {ArgWord, "verticalOffset"},         \
     {ArgWord, "horizontalOffset"}))                                             \
  X(__VA_ARGS__, SetScreenScale, 6, ResultWord,                                  \
    ({ArgWord, "mode"}, {ArgWord, "timer"}, {ArgFloat, "scale"}))                \
  X(__VA_ARGS__, SetScreenScaleFocusSpeed, 8, ResultWord,                        \
    ({ArgWord, "mode"}, {ArgFloat, "speed"}))                                    \
  X(__VA_ARGS__, SetScreenAngle, 9, ResultWord,                                  \
    ({ArgWord, "mode"}, {ArgWord, "timer"}, {ArgFloat, "degrees"}))              \
  X(__VA_ARGS__, SetScreenAngleCR, 10, ResultWord,                               \
    ({ArgWord, "mode"}, {ArgWord, "timer"}, {ArgFloat, "factor"}))               \
  X(__VA_ARGS__, SetScreenAngleFocusSpeed, 11, ResultWord, ({ArgWord, "mode"}, {ArgFloat, "speed"}))

// Every argument and result is one 32-bit word.
enum ExportKind : uint8_t {
  ArgNone,      // no argument in this place
  ArgWord,      // a signed 32-bit integer
  ArgUnsigned,  // an unsigned 32-bit integer
  ArgFloat,     // a single-precision float
  ArgText,      // a pointer to a terminated text, or null
  ArgCount,     // a pointer to a cell the routine writes a count into, or null
};

enum ExportResult : uint8_t {
  ResultWord,     // a signed 32-bit integer
  ResultAddress,  // a pointer
};

constexpr int ExportArgumentsMaximum = 4;

struct ExportArgument {
  ExportKind kind;
  const char* name;
};

struct ExportRow {
  const char* name;
  int8_t slot;
  ExportResult result;
  ExportArgument arguments[ExportArgumentsMaximum];
};

// An export by its place in the list: ExportSetScreenScale and so on.
#define QRV_EXPORT_ID(unused, name, slot, result, arguments) Export##name,
enum ExportId : uint8_t { QRV_EXPORTS(QRV_EXPORT_ID) ExportCount };
#undef QRV_EXPORT_ID

#define QRV_EXPORT_LIST(...) \
  { __VA_ARGS__ }
#define QRV_EXPORT_ROW(unused, name, slot, result, arguments) \
  {#name, slot, result, QRV_EXPORT_LIST arguments},
inline constexpr ExportRow Exports[ExportCount] = {QRV_EXPORTS(QRV_EXPORT_ROW)};
#undef QRV_EXPORT_ROW
#undef QRV_EXPORT_LIST

constexpr int ExportArgumentCount(const ExportRow& row) {
  int count = 0;
  while (count < ExportArgumentsMaximum && row.arguments[count].kind != ArgNone) ++count;
  return count;
}

// The export in the functions table's slot, or ExportCount for an empty slot.
constexpr int ExportAtSlot(int slot) {
  for (int i = 0; i < ExportCount; ++i)
    if (Exports[i].slot == slot) return i;
  return ExportCount;
}

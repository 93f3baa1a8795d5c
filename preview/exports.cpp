/*
 * Lets a script call the module's routines by name. A constant table pairs each name with its
 * argument kinds, its parameter names and a function that unpacks the parsed arguments, calls the
 * routine and turns the result into text. The two lookups search that table in order and return
 * pointers into it, which callers must not free. The functions index their arguments without
 * checking, so a caller has to pass as many as the entry's kinds list.
 */
#include "preview/exports.h"

#include <strings.h>

#include <cstdint>
#include <limits>

#include "adjust/setters.h"
#include "entry/functions_table.h"

namespace preview {

namespace {

using K = ArgKind;

std::string Number(int32_t value) { return std::to_string(value); }

// Names the address GetQRVFunctionsTable hands out.
std::string NameAddress(const void* address) {
  if (!address) return "null";
  if (address == static_cast<const void*>(FunctionsTable)) return "FunctionsTable";
  // The routines differ in signature, so each is cast to the one type TableRoutine; the pointers
  // are only compared here, never called.
  const struct {
    TableRoutine routine;
    const char* name;
  } known[] = {
      {reinterpret_cast<TableRoutine>(&CheckModuleVersion), "CheckModuleVersion"},
      {reinterpret_cast<TableRoutine>(&CheckEngineVersion), "CheckEngineVersion"},
      {reinterpret_cast<TableRoutine>(&RaiseSpecialProcedure), "RaiseSpecialProcedure"},
  };
  for (const auto& entry : known)
    if (reinterpret_cast<const void*>(entry.routine) == address) return entry.name;
  return "an unknown address";
}

std::string CallGetQRVFunctionsTable(const std::vector<ArgValue>& a) {
  // The smallest int32_t marks a count the routine did not write, and the text then leaves the
  // count out. A written 0 still shows, as "(count 0)". A null count argument passes a null
  // pointer, so the mark stays in place.
  constexpr int32_t Untouched = std::numeric_limits<int32_t>::min();
  int32_t count = Untouched;
  void* result = GetQRVFunctionsTable(a[0].null ? nullptr : &count, a[1].integer);
  std::string text = NameAddress(result);
  if (count != Untouched) text += " (count " + Number(count) + ")";
  return text;
}

std::string CallCheckModuleVersion(const std::vector<ArgValue>& a) {
  // A null text argument reaches the routine as a null pointer, distinct from an empty string. The
  // required minor is converted to unsigned, so -1 arrives as 4294967295.
  return Number(CheckModuleVersion(a[0].integer, a[1].null ? nullptr : a[1].text.c_str(),
                                   static_cast<uint32_t>(a[2].integer), a[3].integer));
}

// In each entry the kinds, the parameter names and the indexes used in the call must agree in
// number and order: a K::Float is read from real, a K::Integer from integer. The table is filled
// during static initialization, so initializers in other source files cannot count on it.
const std::vector<ExportRoutine> routines = {
    {"CheckModuleVersion",
     {K::Integer, K::Text, K::Integer, K::Integer},
     {"mode", "caller name", "required minor", "required major"},
     &CallCheckModuleVersion},
    {"CheckEngineVersion",
     {},
     {},
     [](const std::vector<ArgValue>&) { return Number(CheckEngineVersion()); }},
    {"GetQRVFunctionsTable", {K::Count, K::Integer}, {"count", "slot"}, &CallGetQRVFunctionsTable},
    {"RaiseSpecialProcedure",
     {},
     {},
     [](const std::vector<ArgValue>&) { return Number(RaiseSpecialProcedure()); }},
    {"SetScreenOptionFlags",
     {K::Integer, K::Integer},
     {"flag request", "option request"},
     [](const std::vector<ArgValue>& a) {
       return Number(SetScreenOptionFlags(a[0].integer, a[1].integer));
     }},
    {"SetScreenResetTimer",
     {K::Integer},
     {"timer"},
     [](const std::vector<ArgValue>& a) { return Number(SetScreenResetTimer(a[0].integer)); }},
    {"SetScreenPosition",
     {K::Integer, K::Integer, K::Integer, K::Integer},
     {"mode", "timer", "vertical offset", "horizontal offset"},
     [](const std::vector<ArgValue>& a) {
       return Number(SetScreenPosition(a[0].integer, a[1].integer, a[2].integer, a[3].integer));
     }},
    {"SetScreenScale",
     {K::Integer, K::Integer, K::Float},
     {"mode", "timer", "scale"},
     [](const std::vector<ArgValue>& a) {
       return Number(SetScreenScale(a[0].integer, a[1].integer, a[2].real));
     }},
    {"SetScreenScaleFocusSpeed",
     {K::Integer, K::Float},
     {"mode", "speed"},
     [](const std::vector<ArgValue>& a) {
       return Number(SetScreenScaleFocusSpeed(a[0].integer, a[1].real));
     }},
    {"SetScreenAngle",
     {K::Integer, K::Integer, K::Float},
     {"mode", "timer", "degrees"},
     [](const std::vector<ArgValue>& a) {
       return Number(SetScreenAngle(a[0].integer, a[1].integer, a[2].real));
     }},
    {"SetScreenAngleCR",
     {K::Integer, K::Integer, K::Float},
     {"mode", "timer", "factor"},
     [](const std::vector<ArgValue>& a) {
       return Number(SetScreenAngleCR(a[0].integer, a[1].integer, a[2].real));
     }},
    {"SetScreenAngleFocusSpeed",
     {K::Integer, K::Float},
     {"mode", "speed"},
     [](const std::vector<ArgValue>& a) {
       return Number(SetScreenAngleFocusSpeed(a[0].integer, a[1].real));
     }},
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
    // The sizes are compared first because strncasecmp looks at name.size() characters only:
    // without that check "setscreen" would match SetScreenOptionFlags. The explicit length also
    // matters because a string_view need not end in a null character.
    if (candidate.size() == name.size() &&
        strncasecmp(candidate.data(), name.data(), name.size()) == 0)
      return &routine;
  }
  return nullptr;
}

}  // namespace preview

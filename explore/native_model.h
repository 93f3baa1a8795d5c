// The native build of the module as the oracle of a schedule: it applies
// setter calls to a copy of the adjustment record and runs one frame of
// the transform on it, reporting the drawing arguments. It drives the
// native module-wide items of this process, so one model at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "exports/export_table.h"

namespace explore {

// The words of a call of routine, laid out by its arguments in the exports'
// table from a scenario's mode, timer and values (Scenario::SetterCall):
// the same words the DLL and the native model receive.
std::vector<uint32_t> CallWords(const ExportRow& routine, int32_t mode, int32_t timer, double a,
                                double b);

// The record's 27 32-bit fields before its lock, as the DLL lays them out.
constexpr size_t RecordBytes = 108;
using RecordImage = std::array<uint8_t, RecordBytes>;

struct DrawArgs {
  int32_t x, y, pivotX, pivotY, angle, scale;
  bool operator==(const DrawArgs&) const = default;
};

// The record as CreateScreenAdjustment leaves it, before any frame.
RecordImage CreatedRecord();

class NativeModel {
 public:
  NativeModel();
  ~NativeModel();
  NativeModel(const NativeModel&) = delete;
  NativeModel& operator=(const NativeModel&) = delete;

  void Load(const RecordImage& record);
  RecordImage Save() const;
  // A setter by name with its 32-bit arguments as the DLL receives them
  // (CallWords).
  void Apply(const char* setter, int32_t mode, int32_t timer, double a, double b);
  // One frame through the frame hook; false when it drew nothing.
  bool Frame(DrawArgs* drawn);
};

}  // namespace explore

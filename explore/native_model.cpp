/*
 * Runs the module's setters and frame hook inside this process, on a private record, with the
 * engine replaced by small routines that only note what would be drawn. The constructor points the
 * global ModuleState and FrameTransform at the statics here, so two models would share one record.
 * A caller then loads a record image, applies setters, runs frames and saves the record. CallWords
 * turns a scenario's values into the 32-bit words that Apply passes to a setter.
 */
#include "explore/native_model.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "adjust/screen_adjustment.h"
#include "adjust/setters.h"
#include "include/quorvel_handler.h"
#include "render/frame_hook.h"
#include "state/module_state.h"

namespace explore {

namespace {

// A parameter as a routine takes it from its 32-bit word.
template <typename Parameter>
Parameter FromWord(uint32_t word) {
  // A float is carried as its bits, not converted: the word 0x3F800000 becomes 1.0.
  if constexpr (std::is_same_v<Parameter, float>)
    return std::bit_cast<float>(word);
  else if constexpr (std::is_pointer_v<Parameter>)
    return nullptr;  // the scenarios pass no texts and no counts
  else
    return static_cast<Parameter>(word);
}

// Pairs the I-th word with the I-th parameter. The count is not tested, so words must hold one for
// each parameter, as CallWords provides.
template <typename Result, typename... Parameters, size_t... I>
void CallWith(Result (*routine)(Parameters...), const std::vector<uint32_t>& words,
              std::index_sequence<I...>) {
  routine(FromWord<Parameters>(words[I])...);
}

template <typename Result, typename... Parameters>
void CallWith(Result (*routine)(Parameters...), const std::vector<uint32_t>& words) {
  CallWith(routine, words, std::index_sequence_for<Parameters...>{});
}

using Caller = void (*)(const std::vector<uint32_t>&);

// Each export by its place in the table, called with its words.
#define QRV_EXPORT_CALLER(unused, name, slot, result, arguments) \
  [](const std::vector<uint32_t>& words) { CallWith(&name, words); },
// Apply uses one index for this table and for Exports, so both must keep the same order.
const Caller callers[ExportCount] = {QRV_EXPORTS(QRV_EXPORT_CALLER)};
#undef QRV_EXPORT_CALLER

// Load copies RecordBytes over the start of the record; were the lock inside that range, its
// pointer would be overwritten.
static_assert(offsetof(ScreenAdjustment, lock) >= RecordBytes);

ScreenAdjustment record{};
OsLock recordLock{};
FrameInfo frameInfo{};
HostBitmap frameBitmap{};
HostBitmap bufferBitmap{};
uint8_t engineState[FrameSourceOffsetValue + 4] = {};
uintptr_t engineStateCell = 0;
DrawArgs lastDraw{};
bool drew = false;

FrameInfo* FrameRoutine(int32_t, int32_t) { return &frameInfo; }
HostBitmap* CreateBitmap(int32_t, int32_t, int32_t) { return &bufferBitmap; }
void ClearToColor(HostBitmap*, int32_t) {}
void DrawSprite(HostBitmap*, HostBitmap*, int32_t, int32_t) {}
void PivotScaledSprite(HostBitmap*, HostBitmap*, int32_t x, int32_t y, int32_t cx, int32_t cy,
                       int32_t angle, int32_t scale) {
  lastDraw = {x, y, cx, cy, angle, scale};
  drew = true;
}

}  // namespace

RecordImage CreatedRecord() {
  ScreenAdjustment* created = nullptr;
  if (CreateScreenAdjustment(&created) != 1) throw std::runtime_error("no native record");
  RecordImage image;
  std::memcpy(image.data(), created, RecordBytes);
  // The lock is reached through the record, so it is freed first.
  OsLocalFree(created->lock);
  OsLocalFree(created);
  return image;
}

NativeModel::NativeModel() {
  OsInitLock(&recordLock);
  record.lock = &recordLock;
  const int32_t frameSource = 0x2A17;
  std::memcpy(engineState + FrameSourceOffsetValue, &frameSource, sizeof frameSource);
  // Two steps of indirection: ModuleState holds the address of this cell, and the cell the address
  // of engineState, where the frame source lies at its offset.
  engineStateCell = reinterpret_cast<uintptr_t>(engineState);
  frameInfo.width = 640;
  frameInfo.height = 480;
  frameInfo.colourDepth = 32;
  frameInfo.frameBitmap = &frameBitmap;
  ModuleState.flags |= ModuleRecordCreated | ModuleAttached;
  ModuleState.initState = 0;
  ModuleState.screenAdjustment = &record;
  ModuleState.engineStateCell = reinterpret_cast<uintptr_t>(&engineStateCell);
  ModuleState.frameSourceOffset = FrameSourceOffsetValue;
  ModuleState.engineFrameRoutine = reinterpret_cast<uintptr_t>(&FrameRoutine);
  ModuleState.createBitmapEx = &CreateBitmap;
  ModuleState.clearToColor = &ClearToColor;
  ModuleState.drawSprite = &DrawSprite;
  ModuleState.pivotScaledSprite = &PivotScaledSprite;
  ModuleState.savedScreenMethod = nullptr;
  // The buffer the DLL made on its first frame, before the schedule.
  FrameTransform.bufferBitmap = &bufferBitmap;
  // Same size and depth as frameInfo in the constructor's first half; the two belong together.
  FrameTransform.bufferWidth = 640;
  FrameTransform.bufferHeight = 480;
  FrameTransform.bufferDepth = 32;
}

NativeModel::~NativeModel() {
  ModuleState.screenAdjustment = nullptr;
  FrameTransform = FrameTransformItems{};
}

std::vector<uint32_t> CallWords(const ExportRow& routine, int32_t mode, int32_t timer, double a,
                                double b) {
  std::vector<uint32_t> words;
  // The kind is tested before the name, so a float always takes a. Whole offsets drop the fraction
  // towards zero: a = -2.7 becomes -2, the word 0xFFFFFFFE. An argument that matches nothing stays
  // 0.
  for (int i = 0; i < ExportArgumentCount(routine); ++i) {
    const ExportArgument& argument = routine.arguments[i];
    const std::string_view name = argument.name;
    uint32_t word = 0;  // null, and the required minor version
    if (argument.kind == ArgFloat)
      word = std::bit_cast<uint32_t>(static_cast<float>(a));
    else if (argument.kind == ArgText || argument.kind == ArgCount)
      word = 0;
    else if (name == "mode" || name == "flagRequest")
      word = static_cast<uint32_t>(mode);
    else if (name == "timer" || name == "optionRequest" || name == "requiredMajor")
      word = static_cast<uint32_t>(timer);
    else if (name == "verticalOffset")
      word = static_cast<uint32_t>(static_cast<int32_t>(a));
    else if (name == "horizontalOffset")
      word = static_cast<uint32_t>(static_cast<int32_t>(b));
    words.push_back(word);
  }
  return words;
}

void NativeModel::Load(const RecordImage& image) {
  std::memcpy(&record, image.data(), RecordBytes);
}

RecordImage NativeModel::Save() const {
  RecordImage image;
  std::memcpy(image.data(), &record, RecordBytes);
  return image;
}

void NativeModel::Apply(const char* setter, int32_t mode, int32_t timer, double a, double b) {
  for (int id = 0; id < ExportCount; ++id) {
    const ExportRow& row = Exports[id];
    // Rows below this slot are passed over even when the name matches, so asking for one of them
    // ends in the exception.
    if (std::strcmp(row.name, setter) != 0 || row.slot < QRV_SLOT_SET_SCREEN_OPTION_FLAGS) continue;
    callers[id](CallWords(row, mode, timer, a, b));
    return;
  }
  throw std::invalid_argument(std::string("no native model of ") + setter);
}

bool NativeModel::Frame(DrawArgs* drawn) {
  drew = false;
  FrameHook(&frameBitmap);
  *drawn = lastDraw;
  // lastDraw is not cleared between frames, so on false *drawn holds an earlier frame's arguments,
  // or zeros; only the result tells whether they count.
  return drew;
}

}  // namespace explore

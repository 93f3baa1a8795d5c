// The recording of a load: every call of the exports and every presented
// frame, kept in a fixed ring by the callers and written out as text by the
// hook worker. It is on only when a folder QuorvelHandler.records stands
// beside the module's file at load; otherwise every entry point below is
// behind one test of RecordingOn().
#pragma once

#include <atomic>
#include <cstdint>

#include "exports/export_table.h"
#include "platform/os.h"

// The exports by their place in the table (exports/export_table.h).
using RecordedRoutine = ExportId;
constexpr uint8_t RecordedRoutineCount = ExportCount;

// What a frame entry holds: the record after the frame. The first three
// are float bits.
enum RecordedFrameValue : uint8_t {
  FrameScale,
  FrameAngle,
  FrameAngleCR,
  FrameOffsetX,
  FrameOffsetY,
  FrameDrawX,
  FrameDrawY,
  FrameDrawPivotX,
  FrameDrawPivotY,
  FrameDrawAngle,
  FrameDrawScale,
  FrameValueCount,
};

constexpr uint8_t RecordKindCall = 1;
constexpr uint8_t RecordKindFrame = 2;
constexpr uint8_t RecordKindSize = 3;  // values: the frame's width and height

// Bits of RecordEntry::flags.
constexpr uint8_t RecordFirstArgNull = 0x01;  // a pointer argument that was null
constexpr uint8_t RecordFrameKnown = 0x02;    // the record existed and was ready

constexpr int RecordedTextBytes = 48;

struct RecordEntry {
  uint8_t kind;
  uint8_t routine;
  uint8_t flags;
  uint8_t argCount;
  uint32_t frame;  // frames presented before a call; the frame's own number
  uint32_t thread;
  uint32_t result;
  uint32_t values[FrameValueCount];  // a call's arguments, or a frame's values
  char text[RecordedTextBytes];      // a caller's name, cut to fit, terminated
};

// Sizes: the ring's entries, the worker's text buffer, the file's cap.
constexpr uint32_t RecordRingEntries = 4096;
constexpr uint32_t RecordTextBufferBytes = 16384;
constexpr uint64_t RecordFileCap = uint64_t{64} << 20;
constexpr const char RecordFolderName[] = "QuorvelHandler.records";

struct RecorderItems {
  uint32_t on;  // read without the lock: access through std::atomic_ref
  OsLock lock;
  RecordEntry* ring;
  uint32_t capacity;
  uint32_t first;  // the oldest entry not yet written
  uint32_t count;
  uint32_t lost;    // entries dropped since the last pass
  uint32_t frames;  // frames presented so far
  // The worker's alone.
  OsFile file;
  uint64_t written;
  uint64_t cap;  // RecordFileCap from the start
  char* text;
  uint32_t textUsed;
  uint32_t textEntries;  // entries in text not yet written
};
extern RecorderItems Recorder;

inline bool RecordingOn() {
  return std::atomic_ref<uint32_t>(Recorder.on).load(std::memory_order_acquire) != 0;
}

inline uint32_t FloatBits(float value) {
  uint32_t bits;
  __builtin_memcpy(&bits, &value, sizeof bits);
  return bits;
}

// At load: 1 when the folder is there and a new recording file was made.
// Without the folder, or when anything fails, nothing is shown and nothing
// is recorded.
int32_t StartRecording(OsModule instance);

// A call, once made; text is the caller's name or null. Drops the entry
// and counts it when the ring is full.
void RecordCall(RecordedRoutine routine, uint32_t result, int argCount, const uint32_t* args,
                uint8_t flags, const char* text);
// A presented frame with the record's values after it (values null: the
// record was not ready).
void RecordFrame(const uint32_t* values);
// The size of the engine's frame, once, when the module first finds it, so
// that a replay draws a frame of the game's size.
void RecordFrameSize(int32_t width, int32_t height);

// The worker's pass: writes what the ring holds. A failed write ends the
// recording, saying in the file what was lost when it still can.
void WriteRecordingOut();

// A routine's result, recorded with its arguments when recording is on:
// the exports end in this, so that without recording each pays one test.
inline uint32_t RecordedWord(int32_t value) { return static_cast<uint32_t>(value); }
inline uint32_t RecordedWord(float value) { return FloatBits(value); }

template <typename... Args>
int32_t Recorded(RecordedRoutine routine, int32_t result, Args... args) {
  if (RecordingOn()) {
    const uint32_t words[sizeof...(Args) + 1] = {RecordedWord(args)...};
    RecordCall(routine, static_cast<uint32_t>(result), static_cast<int>(sizeof...(Args)), words, 0,
               nullptr);
  }
  return result;
}

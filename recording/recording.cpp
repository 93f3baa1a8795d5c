#include "recording/recording.h"

#include <cstring>

#include "recording/record_file.h"
#include "recording/record_lines.h"
#include "state/module_state.h"

RecorderItems Recorder;

namespace {

// Entries taken out of the ring under its lock at a time.
constexpr uint32_t WorkerBatch = 32;

// Takes the next place of the ring, or counts a drop. Under the lock.
RecordEntry* TakePlace() {
  if (Recorder.count == Recorder.capacity) {
    ++Recorder.lost;
    return nullptr;
  }
  const uint32_t at = (Recorder.first + Recorder.count++) % Recorder.capacity;
  return &Recorder.ring[at];
}

// Ends the recording for good after a failed write: the callers stop
// recording at their next test, and the file says, when it still can,
// how many entries were lost.
void StopRecording(uint32_t error) {
  std::atomic_ref<uint32_t>(Recorder.on).store(0, std::memory_order_release);
  OsEnterLock(&Recorder.lock);
  const uint32_t lost = Recorder.count + Recorder.lost + Recorder.textEntries;
  Recorder.count = 0;
  Recorder.lost = 0;
  OsLeaveLock(&Recorder.lock);
  char line[1024] = {};
  const int length = FormatRecordStop(line, error, lost, Recorder.cap);
  uint32_t written = 0;
  if (length > 0) OsWriteFile(Recorder.file, line, static_cast<uint32_t>(length), &written);
  OsCloseFile(Recorder.file);
  Recorder.file = nullptr;
}

// Writes the text gathered so far; false when the recording stopped.
bool Flush() {
  if (!Recorder.textUsed) return true;
  uint32_t written = 0;
  if (Recorder.written + Recorder.textUsed > Recorder.cap) {
    StopRecording(0);
    return false;
  }
  if (!OsWriteFile(Recorder.file, Recorder.text, Recorder.textUsed, &written)) {
    Recorder.written += written;
    StopRecording(OsGetLastError() ? OsGetLastError() : OS_ERROR_FUNCTION_FAILED);
    return false;
  }
  Recorder.written += written;
  Recorder.textUsed = 0;
  Recorder.textEntries = 0;
  return true;
}

// Adds a line to the text, flushing first when it would not fit.
bool AddLine(const char* line, int length, uint32_t entries) {
  if (length <= 0) return true;
  if (Recorder.textUsed + static_cast<uint32_t>(length) > RecordTextBufferBytes && !Flush())
    return false;
  std::memcpy(Recorder.text + Recorder.textUsed, line, static_cast<size_t>(length));
  Recorder.textUsed += static_cast<uint32_t>(length);
  Recorder.textEntries += entries;
  return true;
}

}  // namespace

int32_t StartRecording(OsModule instance) {
  OsTime started{};
  const OsFile file = CreateRecordFile(instance, started);
  if (!file) return 0;
  const size_t ringBytes = sizeof(RecordEntry) * RecordRingEntries;
  auto* block = static_cast<char*>(
      OsHeapAlloc(ModuleState.mainHeap, OS_HEAP_ZERO_MEMORY, ringBytes + RecordTextBufferBytes));
  char header[1024] = {};
  const int length = FormatRecordHeader(started, header);
  uint32_t written = 0;
  if (!block || length <= 0 ||
      !OsWriteFile(file, header, static_cast<uint32_t>(length), &written)) {
    OsCloseFile(file);
    return 0;
  }
  OsInitLock(&Recorder.lock);
  Recorder.ring = reinterpret_cast<RecordEntry*>(block);
  Recorder.capacity = RecordRingEntries;
  Recorder.text = block + ringBytes;
  Recorder.file = file;
  Recorder.written = written;
  Recorder.cap = RecordFileCap;
  std::atomic_ref<uint32_t>(Recorder.on).store(1, std::memory_order_release);
  return 1;
}

void RecordCall(RecordedRoutine routine, uint32_t result, int argCount, const uint32_t* args,
                uint8_t flags, const char* text) {
  const uint32_t thread = OsCurrentThreadId();
  OsEnterLock(&Recorder.lock);
  if (RecordEntry* entry = TakePlace()) {
    entry->kind = RecordKindCall;
    entry->routine = routine;
    entry->flags = flags;
    entry->argCount = static_cast<uint8_t>(argCount);
    entry->frame = Recorder.frames;
    entry->thread = thread;
    entry->result = result;
    for (int i = 0; i < argCount && i < 4; ++i) entry->values[i] = args[i];
    entry->text[0] = '\0';
    if (text) {
      int i = 0;
      for (; i < RecordedTextBytes - 1 && text[i]; ++i) entry->text[i] = text[i];
      entry->text[i] = '\0';
    }
  }
  OsLeaveLock(&Recorder.lock);
}

void RecordFrame(const uint32_t* values) {
  OsEnterLock(&Recorder.lock);
  if (RecordEntry* entry = TakePlace()) {
    entry->kind = RecordKindFrame;
    entry->flags = values ? RecordFrameKnown : 0;
    entry->frame = Recorder.frames;
    if (values) std::memcpy(entry->values, values, sizeof entry->values);
  }
  ++Recorder.frames;
  OsLeaveLock(&Recorder.lock);
}

void RecordFrameSize(int32_t width, int32_t height) {
  OsEnterLock(&Recorder.lock);
  if (RecordEntry* entry = TakePlace()) {
    entry->kind = RecordKindSize;
    entry->frame = Recorder.frames;
    entry->values[0] = static_cast<uint32_t>(width);
    entry->values[1] = static_cast<uint32_t>(height);
  }
  OsLeaveLock(&Recorder.lock);
}

void WriteRecordingOut() {
  if (!RecordingOn()) return;
  // Drops happen only when the ring is full, so all of them came after the
  // entries it holds now: the count goes after those.
  OsEnterLock(&Recorder.lock);
  uint32_t left = Recorder.count;
  const uint32_t lost = Recorder.lost;
  Recorder.lost = 0;
  OsLeaveLock(&Recorder.lock);

  RecordEntry batch[WorkerBatch];
  while (left) {
    const uint32_t take = left < WorkerBatch ? left : WorkerBatch;
    OsEnterLock(&Recorder.lock);
    for (uint32_t i = 0; i < take; ++i)
      batch[i] = Recorder.ring[(Recorder.first + i) % Recorder.capacity];
    Recorder.first = (Recorder.first + take) % Recorder.capacity;
    Recorder.count -= take;
    OsLeaveLock(&Recorder.lock);
    left -= take;
    for (uint32_t i = 0; i < take; ++i) {
      char line[RecordLineBytes];
      if (!AddLine(line, FormatRecordLine(batch[i], line), 1)) return;
    }
  }
  if (lost) {
    char line[1024] = {};
    if (!AddLine(line, FormatRecordLost(line, lost), 0)) return;
  }
  Flush();
}

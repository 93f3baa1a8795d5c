// What a renderer process sends the live window over its socket, one
// message after another: a header, then the text of the frame's calls, then
// the frame's pixels as the offline run captures them (8-bit RGB, rows top
// to bottom), so that the window shows exactly what --png-frames writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "preview/stage/adjustment_copy.h"
#include "preview/stage/host_library.h"

namespace preview {

enum class WireKind : uint32_t {
  Ready = 1,    // the engine runs and the module is loaded: width, height, frame = frames
  Frame,        // a frame with its pixels
  Record,       // a frame before the one asked for: its record and calls only
  End,          // every frame of the run was sent
  ModuleEnded,  // the module ended the process (as it would end the game) at frame
  Failed,       // the run could not be made: text says why
};

struct WireHeader {
  uint32_t magic = 0x51564c57;  // "QVLW"
  WireKind kind = WireKind::Failed;
  int32_t frame = 0;
  int32_t width = 0;
  int32_t height = 0;
  PivotCall pivot;
  AdjustmentCopy asked;   // the targets the frame eased toward
  AdjustmentCopy record;  // the record after the frame
  uint32_t textBytes = 0;
  uint32_t pixelBytes = 0;
};

// Writes or reads exactly size bytes, going on after interruptions. False
// on an error or at the end of the stream.
bool WriteAll(int fd, const void* data, size_t size);
bool ReadAll(int fd, void* data, size_t size);

// One message: header (textBytes and pixelBytes filled in here), text,
// pixels. False when the socket is closed.
bool SendWire(int fd, WireHeader header, const std::string& text, const uint8_t* pixels,
              size_t pixelBytes);

// Reads one message; false at the end of the stream or on a malformed
// header.
bool ReceiveWire(int fd, WireHeader& header, std::string& text, std::vector<uint8_t>& pixels);

// The calls of one frame as the trace holds them (the lines TraceCall adds),
// one "Routine arguments -> result" line each.
std::string CallLinesFromTrace(const std::string& traceText);

}  // namespace preview

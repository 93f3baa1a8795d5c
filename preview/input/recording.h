// Recordings the module writes in the game (QuorvelHandler.records beside
// the DLL): effect scripts whose frame numbers count the frames presented
// since the load, with the record's values after each frame in comment
// lines that a script reader skips:
//
//   # Quorvel Handler recording, started 2026-12-17 03:20:11
//   # frame size 320x240
//   72 SetScreenAngle 0 40 180  # result 1 thread 4660
//   #= 72 1 128 0 0 0 0 0 160 120 8388608 65536
//   # lost 3 entries here: the buffer was full
//
// The frame size line comes with the first frame the module finds; older
// recordings have none.
//
// A replay plays the calls on the frames they came on, counted from an
// origin: the frame of the first call that asks for an effect (a setter's),
// or one the designer chooses.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "preview/input/script.h"

namespace preview {

// The record after one recorded frame, in the recording's own order.
struct RecordedFrame {
  int frame = 0;  // the replay's frame
  int line = 0;
  bool known = false;  // false: the module's record was not ready
  float scale = 0;
  float angle = 0;
  float angleCr = 0;
  int32_t offsetX = 0;
  int32_t offsetY = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t pivotX = 0;
  int32_t pivotY = 0;
  int32_t drawAngle = 0;  // 16.16 fixed point
  int32_t drawScale = 0;  // 16.16 fixed point
};

struct Recording {
  std::vector<ScriptCall> calls;
  std::vector<RecordedFrame> frames;  // those from the origin on, within the run's limit
  int64_t origin = 0;                 // the recorded frame played as frame 0
  int callsBefore = 0;                // calls before the origin, left out
  int64_t lost = 0;                   // entries the module could not keep
  bool stopped = false;               // the module stopped recording early
  int width = 0;                      // the frame size it keeps; 0: none (an older one)
  int height = 0;
  int64_t lastFrame = -1;     // the last recorded frame of any line; -1: none
  bool header = true;         // false: its first line is not the module's header
  std::vector<int> cutLines;  // lines cut short where the writing ended, left out
};

// Whether text is a recording: its first line is the module's header, or,
// when an editor has changed that line, it holds frame lines ("#= FRAME
// ..."). A byte-order mark and CRLF line ends are allowed, as in a script.
bool IsRecording(std::string_view text);

// Parses a recording; origin below 0 takes the frame of the first setter's
// call (else of the first call; 0 without calls). A line the module had
// not finished writing (the last one of the text, without its line end, or
// the one before a "# stopped" line) that does not read whole is left out
// and listed in cutLines; any other line that does not read is an error. On
// failure returns false with the first error, whose line is the
// recording's own.
bool ParseRecording(std::string_view text, int64_t origin, Recording& recording,
                    ScriptError& error);

}  // namespace preview

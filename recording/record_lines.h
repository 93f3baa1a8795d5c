// The recording's text: each entry as one line of an effect script. A call
// is "FRAME ROUTINE ARGUMENTS  # result R thread T"; a frame is a comment
// line "#= FRAME VALUES", which a script reader skips; the frame's size,
// once, the comment line "# frame size WIDTHxHEIGHT".
#pragma once

#include <cstdint>

#include "platform/os.h"
#include "recording/recording.h"

constexpr int RecordLineBytes = 256;

// The line of entry, newline included, in line (RecordLineBytes); its
// length, or -1 when it does not fit.
int FormatRecordLine(const RecordEntry& entry, char* line);

// The header, naming the start time, in line (1024 bytes); its length, or -1.
int FormatRecordHeader(const OsTime& started, char* line);

// The note of entries dropped from a full buffer, and the last line of a
// recording that stopped (error 0: the file reached cap bytes), in line
// (1024 bytes); their lengths, or -1.
int FormatRecordLost(char* line, uint32_t lost);
int FormatRecordStop(char* line, uint32_t error, uint32_t lost, uint64_t cap);

// The routine's exported name.
const char* RecordedRoutineName(uint8_t routine);

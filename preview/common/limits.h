// The preview's documented limits: every size a run derives from its input
// is checked against these in 64 bits before the first frame is drawn.
#pragma once

#include <cstdint>

namespace preview {

// A run has at most this many frames: --frames, and a script's frame numbers
// run from 0 to MostFrames - 1.
constexpr int MostFrames = 100000;

// The engine frame: each side 16 to 4096 pixels (--size).
constexpr int SmallestFrameSide = 16;
constexpr int LargestFrameSide = 4096;

// Frames times frame pixels over a whole run: as many as 100000 frames of
// 640x480. Bounds the time a run takes and the size of the GIF and of the
// PNG frames on disk.
constexpr int64_t MostRunPixels = int64_t{100000} * 640 * 480;

// The animated WebP: libwebp holds every frame's code in memory until the
// file is assembled, so a run with --webp draws at most this many pixels
// (1747 frames of 640x480).
constexpr int64_t MostWebpPixels = int64_t{1} << 29;

// The contact sheet, in pixels on each side.
constexpr int64_t LargestSheetSide = 16384;

// The effect script file, and so the call lines of the trace.
constexpr int64_t LargestScriptBytes = int64_t{16} << 20;

// The trace file: a frame line is at most this long, a call line at most
// twice its script line plus this.
constexpr int64_t LongestTraceFrameLine = 160;
constexpr int64_t LargestTraceBytes = int64_t{64} << 20;

// Pictures read from files (--footage): each side at most LargestPictureSide
// pixels, at most MostPicturePixels in all, the file at most
// LargestPictureFileBytes.
constexpr int64_t LargestPictureSide = 16384;
constexpr int64_t MostPicturePixels = int64_t{1} << 25;  // e.g. 8192x4096
constexpr int64_t LargestPictureFileBytes = 4 * MostPicturePixels + (int64_t{1} << 20);

// Footage (an animated GIF, a folder of frames, a video) is held a few
// frames at a time (footage_source.h), so only its frames have limits: each
// within the picture limits above. A GIF or video file may be of any size.

}  // namespace preview

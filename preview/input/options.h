// The preview's command line.
#pragma once

#include <string>
#include <vector>

namespace preview {

// Frames presented before frame 0, as between loading and a match: enough
// for the drawing pivot to come to rest on the largest frame. --warm-up.
constexpr int DefaultWarmUpFrames = 120;
constexpr int MostWarmUpFrames = 3600;

struct Options {
  std::string scriptPath;   // empty: the built-in effect script
  std::string footagePath;  // empty: the built-in scene
  std::string outDir = "out";
  std::string tracePath;  // empty: no trace
  int width = 640;
  int height = 480;
  int depth = 32;
  int frames = 0;  // 0: until the effect has settled, plus a tail
  int warmUp = DefaultWarmUpFrames;
  int replayFrom =
      -1;              // --replay-from: a recording's frame played as frame 0; -1: its first call's
  int sheetEvery = 0;  // 0: chosen from the run's length
  int gifDelay = 2;    // hundredths of a second per GIF frame
  bool pngFrames = false;
  bool gif = true;
  bool sheet = true;
  bool curves = true;
  bool encoderThread = true;  // false: frames are encoded on the render thread
  bool progress = true;
  bool help = false;
  bool dllModule = false;          // --module dll: the shipped DLL under the runner
  std::string dllPath;             // empty: the default DLL
  bool footageTimed = false;       // --footage-rate time: a video by its timestamps
  std::string videoPath;           // empty: no video
  int videoQuality = 20;           // --video-quality: 0 (best) to 51
  std::string webpPath;            // empty: no animated WebP
  int webpQuality = -1;            // --webp-quality: 0 to 100, lossy; -1: lossless
  bool live = false;               // --live: play in a window (preview/live/)
  std::vector<std::string> given;  // the options named, in order ("--gif-delay")
};

// Every option that names a file or folder, for the checks and the tests
// that must cover each one. The path is the text after prefix.
struct PathArgument {
  const char* option;  // "--trace"
  const char* prefix;  // "dll=" for --module dll=PATH, else ""
  std::string Options::*path;
  bool output;
};
extern const PathArgument PathArguments[7];

// Reads argv into options. On a bad command line returns false with the
// reason in error.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error);

// A note for each option given that does nothing in the run the others
// ask for (--video-quality without --video), or does other than it says
// (--gif-delay 1, which browsers play slower). A note, not a refusal: a
// command that passes one keeps working.
std::vector<std::string> IdleOptionNotes(const Options& options);

const char* HelpText();

}  // namespace preview

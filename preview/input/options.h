// The preview's command line.
#pragma once

#include <string>

namespace preview {

struct Options {
  std::string scriptPath;   // empty: the built-in effect script
  std::string picturePath;  // empty: the built-in scene
  std::string outDir = "out";
  std::string tracePath;  // empty: no trace
  int width = 640;
  int height = 480;
  int depth = 32;
  int frames = 0;      // 0: the script's last frame plus a tail
  int sheetEvery = 0;  // 0: chosen from the run's length
  int gifDelay = 2;    // hundredths of a second per GIF frame
  bool pngFrames = false;
  bool gif = true;
  bool sheet = true;
  bool curves = true;
  bool encoderThread = true;  // false: frames are encoded on the render thread
  bool progress = true;
  bool help = false;
  bool dllModule = false;     // --module dll: the shipped DLL under the runner
  std::string dllPath;        // empty: the default DLL
  bool footageTimed = false;  // --footage-rate time: a video by its timestamps
  std::string videoPath;      // empty: no video
  int videoQuality = 20;      // --video-quality: 0 (best) to 51
};

// Reads argv into options. On a bad command line returns false with the
// reason in error.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error);

const char* HelpText();

}  // namespace preview

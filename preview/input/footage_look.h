// What a --footage path holds, found once before any reader starts: a
// folder of frames; else, for a regular file, by its first bytes, its last
// bytes and its name, an animated GIF, a picture, or else a video. Anything
// else (a missing path, a FIFO, a device) is a picture read by its name,
// whose reader waits for a FIFO's writer and says what is wrong.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace preview {

enum class FootageKind { Folder, Gif, Picture, Video };

// An open file, closed with the last reader that holds it.
using SharedFile = std::shared_ptr<std::FILE>;

struct FootageLook {
  FootageKind kind = FootageKind::Picture;
  // Open on the path from its start for a regular file; null for a folder
  // and for a picture read by its name.
  SharedFile file;
  int64_t size = 0;  // the regular file's
};

// Looks at path; false with the reason when a regular file does not open.
// The open never waits: a path that turns into a FIFO between the look's
// stat and its open is read by its name.
bool LookAtFootage(const std::string& path, FootageLook& look, std::string& error);

}  // namespace preview

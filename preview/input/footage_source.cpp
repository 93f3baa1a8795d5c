#include "preview/input/footage_source.h"

#include <allegro.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "preview/common/limits.h"
#include "preview/input/footage.h"
#include "preview/input/footage_look.h"
#include "preview/input/picture_file.h"
#include "preview/input/unreadable_file.h"
#include "preview/input/video_footage.h"

namespace preview {

namespace {

// A picture stretched to the engine frame, as Allegro stretches it.
BITMAP* ToFrame(const RgbImage& image, int depth, int width, int height) {
  BITMAP* loaded = ImageToBitmap(image);
  if (!loaded) return nullptr;
  BITMAP* converted = depth == 32 ? loaded : create_bitmap_ex(depth, loaded->w, loaded->h);
  BITMAP* frame = converted ? create_bitmap_ex(depth, width, height) : nullptr;
  if (frame) {
    if (converted != loaded) blit(loaded, converted, 0, 0, 0, 0, loaded->w, loaded->h);
    stretch_blit(converted, frame, 0, 0, loaded->w, loaded->h, 0, 0, width, height);
  }
  if (converted && converted != loaded) destroy_bitmap(converted);
  destroy_bitmap(loaded);
  return frame;
}

class StillFootage final : public FootageSource {
 public:
  explicit StillFootage(BITMAP* picture) : picture_(picture) {}
  ~StillFootage() override { destroy_bitmap(picture_); }
  void Next(BITMAP* frame) override { blit(picture_, frame, 0, 0, 0, 0, picture_->w, picture_->h); }
  bool Still() const override { return true; }

 private:
  BITMAP* picture_;
};

// Nearest-neighbour stretch, the way Allegro's stretch_blit picks pixels;
// on the decoding thread, which must not touch Allegro.
void Stretch(const RgbImage& in, int width, int height, RgbImage& out) {
  out.width = width;
  out.height = height;
  out.rgb.resize(size_t(width) * size_t(height) * 3);
  for (int y = 0; y < height; ++y) {
    const int sy = int(int64_t(y) * in.height / height);
    for (int x = 0; x < width; ++x) {
      const int sx = int(int64_t(x) * in.width / width);
      std::memcpy(&out.rgb[(size_t(y) * width + x) * 3], in.Pixel(sx, sy), 3);
    }
  }
}

void Draw(const RgbImage& image, BITMAP* frame) {
  const int depth = bitmap_color_depth(frame);
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* p = image.Pixel(0, y);
    if (depth == 32) {
      auto* row = reinterpret_cast<uint32_t*>(frame->line[y]);
      for (int x = 0; x < image.width; ++x, p += 3) row[x] = uint32_t(makecol32(p[0], p[1], p[2]));
    } else if (depth == 16) {
      auto* row = reinterpret_cast<uint16_t*>(frame->line[y]);
      for (int x = 0; x < image.width; ++x, p += 3) row[x] = uint16_t(makecol16(p[0], p[1], p[2]));
    } else {
      for (int x = 0; x < image.width; ++x, p += 3)
        putpixel(frame, x, y, makecol_depth(depth, p[0], p[1], p[2]));
    }
  }
}

// Queues one frame of the engine frame's size; false once the footage is
// closing.
using Emit = std::function<bool(const RgbImage& frame)>;

// One pass over the footage from its start. False with the reason when it
// breaks off before its end.
using Pass = std::function<bool(const Emit& emit, const FootageNote& note, std::string& error)>;

// Frames made by passes over the footage on a thread of its own, at most
// FootageFramesAhead ahead of the engine. A pass that breaks off is
// reported once; the footage then starts again from the frames it gave.
class StreamedFootage final : public FootageSource {
 public:
  StreamedFootage(Pass pass, FootageNote note) : pass_(std::move(pass)), note_(std::move(note)) {
    thread_ = std::thread(&StreamedFootage::Produce, this);
  }

  ~StreamedFootage() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // Waits for the first frame; false with the reason when none comes.
  bool First(std::string& error) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !ready_.empty() || finished_; });
    error = error_;
    return !ready_.empty();
  }

  void Next(BITMAP* frame) override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return !ready_.empty() || finished_; });
      // Once the footage gives no more, its last frame stays.
      if (!ready_.empty()) {
        spare_.push_back(std::move(shown_));
        shown_ = std::move(ready_.front());
        ready_.pop_front();
      }
    }
    changed_.notify_all();
    Draw(shown_, frame);
  }

 private:
  void Produce() {
    const FootageNote quiet = [](const std::string&) {};
    for (int pass = 0;; ++pass) {
      int64_t frames = 0;
      std::string error;
      const bool whole = pass_(
          [&](const RgbImage& frame) {
            if (!Push(frame)) return false;
            ++frames;
            return true;
          },
          pass == 0 ? note_ : quiet, error);
      std::unique_lock<std::mutex> lock(mutex_);
      if (stopping_) break;
      if (!whole && pass == 0) {
        if (frames == 0)
          error_ = error;
        else
          note_(error + "; the footage starts again after its first " + std::to_string(frames) +
                " frames");
      }
      if (frames == 0) break;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    changed_.notify_all();
  }

  bool Push(const RgbImage& frame) {
    RgbImage buffer;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || ready_.size() < size_t(FootageFramesAhead); });
      if (stopping_) return false;
      if (!spare_.empty()) {
        buffer = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    buffer.width = frame.width;
    buffer.height = frame.height;
    buffer.rgb.assign(frame.rgb.begin(), frame.rgb.end());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ready_.push_back(std::move(buffer));
    }
    changed_.notify_all();
    return true;
  }

  Pass pass_;
  FootageNote note_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<RgbImage> ready_;   // decoded, in order
  std::vector<RgbImage> spare_;  // buffers to decode into again
  RgbImage shown_;
  bool stopping_ = false;
  bool finished_ = false;  // no more frames come
  std::string error_;      // why the first pass gave no frame
  std::thread thread_;
};

// Engine frame k shows the frame on screen at k / 60 s: frames are
// repeated or dropped by their timestamps. The last frame lasts as long as
// the one before it, or as long as the footage says.
class Resampler {
 public:
  explicit Resampler(const Emit& emit) : emit_(emit) {}

  bool Frame(const RgbImage& image, double seconds) {
    if (held_ && !Until(seconds)) return false;
    if (held_) step_ = std::max(seconds - heldSeconds_, 1.0 / EngineFramesPerSecond);
    image_ = image;
    heldSeconds_ = seconds;
    held_ = true;
    return true;
  }

  bool Finish() { return !held_ || Until(heldSeconds_ + step_); }

  // The same where the footage states when its last frame ends.
  bool Finish(double end) { return !held_ || Until(end); }

 private:
  bool Until(double seconds) {
    for (; double(shown_) / EngineFramesPerSecond < seconds; ++shown_)
      if (!emit_(image_)) return false;
    return true;
  }

  const Emit& emit_;
  RgbImage image_;
  bool held_ = false;
  double heldSeconds_ = 0;
  double step_ = 1.0 / EngineFramesPerSecond;
  int64_t shown_ = 0;
};

// Timed, each frame stays for its delay.
Pass GifPass(SharedFile file, const FootageRequest& request) {
  return [file, request](const Emit& emit, const FootageNote&, std::string& error) {
    if (std::fseek(file.get(), 0, SEEK_SET) != 0) {
      error = std::strerror(errno);
      return false;
    }
    RgbImage scaled;
    Resampler resampler(emit);
    double start = 0;
    const bool read = DecodeTimedGifFile(
        file.get(),
        [&](const RgbImage& image, double seconds, std::string& reason) {
          Stretch(image, request.width, request.height, scaled);
          const bool open = request.timed ? resampler.Frame(scaled, start) : emit(scaled);
          start += seconds;
          if (!open) reason = "closing";
          return open;
        },
        error);
    if (read && request.timed) resampler.Finish(start);
    return read;
  };
}

// A frame file that does not read is skipped with a note; the pass fails
// only when none reads.
Pass FolderPass(std::vector<std::string> files, const FootageRequest& request) {
  return [files, request](const Emit& emit, const FootageNote& note, std::string& error) {
    RgbImage image, scaled;
    bool any = false;
    for (const std::string& file : files) {
      std::string reason;
      if (!ReadPictureFile(file, image, reason)) {
        if (error.empty()) error = file + ": " + reason;
        note(file + ": " + reason + "; skipped");
        continue;
      }
      any = true;
      Stretch(image, request.width, request.height, scaled);
      if (!emit(scaled)) return true;
    }
    return any;
  };
}

Pass VideoPass(SharedFile file, int64_t size, const std::string& path,
               const FootageRequest& request) {
  return
      [file, size, path, request](const Emit& emit, const FootageNote& note, std::string& error) {
        VideoBytes bytes{file.get(), nullptr, size, 0};
        if (!request.timed)
          return PlayVideo(
              bytes, path, request.width, request.height,
              [&](const RgbImage& frame, double) { return emit(frame); }, note, error);
        Resampler resampler(emit);
        bool open = true;
        const bool read = PlayVideo(
            bytes, path, request.width, request.height,
            [&](const RgbImage& frame, double seconds) {
              return open = resampler.Frame(frame, seconds);
            },
            note, error);
        if (read && open) resampler.Finish();
        return read;
      };
}

std::unique_ptr<FootageSource> Stream(Pass pass, const FootageNote& note, std::string& error) {
  auto footage = std::make_unique<StreamedFootage>(std::move(pass), note);
  if (!footage->First(error)) return nullptr;
  return footage;
}

// One picture, read from the look's open file, or by its name when the
// look found no regular file.
std::unique_ptr<FootageSource> OpenStill(const FootageLook& look, const std::string& path,
                                         const FootageRequest& request, std::string& error) {
  RgbImage image;
  if (look.file ? !ReadOpenPicture(fileno(look.file.get()), path, image, error)
                : !ReadPictureFile(path, image, error))
    return nullptr;
  BITMAP* frame = ToFrame(image, request.depth, request.width, request.height);
  if (!frame) {
    error = "out of memory";
    return nullptr;
  }
  return std::make_unique<StillFootage>(frame);
}

std::unique_ptr<FootageSource> OpenFolder(const std::string& path, const FootageRequest& request,
                                          const FootageNote& note, std::string& error) {
  std::vector<std::string> files = NumberedFrames(path);
  if (files.empty()) {
    error = "the folder holds no PNG, PCX, BMP or TGA frame";
    return nullptr;
  }
  return Stream(FolderPass(std::move(files), request), note, error);
}

// A file the look took for no picture: when it is no video either, both
// are said.
std::unique_ptr<FootageSource> OpenVideo(const FootageLook& look, const std::string& path,
                                         const FootageRequest& request, const FootageNote& note,
                                         std::string& error) {
  std::string videoError;
  if (auto video = Stream(VideoPass(look.file, look.size, path, request), note, videoError))
    return video;
  // What the file shows of its fault says more than FFmpeg's word for it.
  const std::string fault = UnreadableFileFault(look.file.get(), look.size, path);
  error = !fault.empty() ? fault : NoPictureFormat(look.size) + "; nor a video: " + videoError;
  return nullptr;
}

}  // namespace

std::unique_ptr<FootageSource> OpenFootage(const std::string& path, const FootageRequest& request,
                                           const FootageNote& note, std::string& error) {
  FootageLook look;
  if (!LookAtFootage(path, look, error)) return nullptr;
  switch (look.kind) {
    case FootageKind::Folder:
      return OpenFolder(path, request, note, error);
    case FootageKind::Gif:
      return Stream(GifPass(look.file, request), note, error);
    case FootageKind::Video:
      return OpenVideo(look, path, request, note, error);
    case FootageKind::Picture:
      break;
  }
  return OpenStill(look, path, request, error);
}

}  // namespace preview

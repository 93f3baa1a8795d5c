// The live run's length. A script that ends with the default length plays
// as far as it surely goes while a process of its own finds the length (by
// playing the script until the effect settles, as the offline run does) and
// writes it to a pipe.
#pragma once

namespace preview {

class FoundLength {
 public:
  FoundLength() = default;
  ~FoundLength();
  FoundLength(const FoundLength&) = delete;
  FoundLength& operator=(const FoundLength&) = delete;

  // A new script's run: at most frames, at least surely; the length comes
  // through fd (owned from now on), or is frames when fd is -1.
  void Begin(int frames, int surely, int fd);
  // Reads the length once its process has written it, without waiting:
  // true when it has just been found.
  bool Take();

  bool Finding() const { return fd_ >= 0; }
  int Length() const { return length_; }  // 0 while it is being found
  int Surely() const { return surely_; }

 private:
  int frames_ = 0;
  int surely_ = 0;
  int length_ = 0;
  int fd_ = -1;
};

}  // namespace preview

/*
 * Moves length-prefixed messages over a descriptor and turns trace text into short call lines.
 * SendWire() writes header, text and pixels in that order; ReceiveWire() reads the header first,
 * since its counts tell how much follows. The header travels as raw memory, so both ends must
 * share one struct layout. After a failure the stream may stand in the middle of a message, with
 * no means here of finding the next.
 */
#include "preview/live/wire.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace preview {

namespace {

// The largest message read: a frame of the largest engine frame.
constexpr uint64_t LargestPixelBytes = uint64_t{4096} * 4096 * 3;
// 64 MiB, which like the pixel limit fits the header's 32-bit count.
constexpr uint64_t LargestTextBytes = uint64_t{64} << 20;

// The fields of one CSV line, quotes undone.
std::vector<std::string> CsvFields(const std::string& line) {
  // One field from the start, so an empty line gives one empty field and two unquoted commas give
  // three.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // Inside quotes a doubled quote stands for one, and its second half is skipped so that it
      // does not end the field.
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

}  // namespace

bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A socket may take less than offered: after 60 of 100 bytes the next pass offers the other
    // 40.
    p += n;
    size -= size_t(n);
  }
  return true;
}

bool ReadAll(int fd, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of the stream, a failure even when part of the data has arrived.
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

bool SendWire(int fd, WireHeader header, const std::string& text, const uint8_t* pixels,
              size_t pixelBytes) {
  header.textBytes = uint32_t(text.size());
  header.pixelBytes = uint32_t(pixelBytes);
  return WriteAll(fd, &header, sizeof header) && WriteAll(fd, text.data(), text.size()) &&
         WriteAll(fd, pixels, pixelBytes);
}

bool ReceiveWire(int fd, WireHeader& header, std::string& text, std::vector<uint8_t>& pixels) {
  if (!ReadAll(fd, &header, sizeof header)) return false;
  // Checked before the resizes, so that a corrupt count cannot ask for gigabytes.
  if (header.magic != WireHeader{}.magic || header.textBytes > LargestTextBytes ||
      header.pixelBytes > LargestPixelBytes)
    return false;
  text.resize(header.textBytes);
  pixels.resize(header.pixelBytes);
  return ReadAll(fd, text.data(), text.size()) && ReadAll(fd, pixels.data(), pixels.size());
}

std::string CallLinesFromTrace(const std::string& traceText) {
  // frame,event,x,y,cx,cy,angle,scale,scale_current,angle_current,
  // anglecr_current,routine,arguments,result
  constexpr size_t Routine = 11, Arguments = 12, Result = 13;
  std::string lines;
  size_t start = 0;
  while (start < traceText.size()) {
    size_t end = traceText.find('\n', start);
    if (end == std::string::npos) end = traceText.size();
    const std::string line = traceText.substr(start, end - start);
    start = end + 1;
    const std::vector<std::string> fields = CsvFields(line);
    if (fields.size() <= Result || fields[1] != "call") continue;
    lines += fields[Routine];
    // Routine Turn with arguments 10 and result 1 gives "Turn 10 -> 1"; with no arguments, "Turn
    // -> 1".
    if (!fields[Arguments].empty()) lines += " " + fields[Arguments];
    lines += " -> " + fields[Result] + "\n";
  }
  return lines;
}

}  // namespace preview

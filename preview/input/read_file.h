// Reading an input file whatever kind it is: a regular file, a link to one,
// a FIFO or a character device (which have no size). The limit applies to
// the bytes read, so /dev/zero is refused at the limit, not read without
// end; a directory, a socket or a missing or unreadable path is refused with
// the reason. An interruption (interruption.h) ends a blocking open or read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace preview {

// Reads at most limit bytes of path into bytes. what names the input in
// messages ("effect script"). False with the reason, which does not name
// the path: the caller does.
bool ReadInputFile(const std::string& path, int64_t limit, const std::string& what,
                   std::vector<uint8_t>& bytes, std::string& error);

// The same from a descriptor already open on path, from where it stands;
// the caller closes it.
bool ReadOpenInput(int file, const std::string& path, int64_t limit, const std::string& what,
                   std::vector<uint8_t>& bytes, std::string& error);

// What ReadInputFile says of a regular file of size bytes above limit.
std::string InputTooLarge(const std::string& what, int64_t size, int64_t limit);

}  // namespace preview

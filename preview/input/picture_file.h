// Picture files read for --footage: BMP, PCX, TGA and PNG, decoded from the
// bytes in memory by decoders that check every header field and every read
// against the file's length, within the limits of limits.h. A picture that
// cannot be read gives a message that says what is wrong with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "preview/common/image.h"

namespace preview {

enum class PictureFormat { Unknown, Bmp, Pcx, Tga, Png };

// The format the bytes show by their signature. TGA files have none: they
// are known by a name ending in .tga or by the TGA 2.0 footer.
PictureFormat DetectPictureFormat(const uint8_t* data, size_t size, const std::string& name);

// The bytes at the end of a file where a TGA 2.0 footer stands.
constexpr size_t PictureTailBytes = 18;

// The same for a file of fileSize bytes known by its first headSize bytes,
// its last PictureTailBytes (tail; null when not read) and its name: what
// DetectPictureFormat finds in the whole file.
PictureFormat DetectPictureFile(const uint8_t* head, size_t headSize, const uint8_t* tail,
                                int64_t fileSize, const std::string& name);

// Decodes a whole picture file held in memory into 8-bit RGB. False with
// what is wrong in error; image is then unspecified.
bool DecodePicture(const uint8_t* data, size_t size, const std::string& name, RgbImage& image,
                   std::string& error);

// Reads the file at path (read_file.h): at most LargestPictureFileBytes.
bool ReadPictureBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

// Reads the file at path (as ReadPictureBytes) and decodes it.
bool ReadPictureFile(const std::string& path, RgbImage& image, std::string& error);

// The same from a descriptor open on path, from where it stands.
bool ReadOpenPicture(int file, const std::string& path, RgbImage& image, std::string& error);

// What ReadPictureFile says of a regular file of size bytes in which
// DetectPictureFile finds no format.
std::string NoPictureFormat(int64_t size);

}  // namespace preview

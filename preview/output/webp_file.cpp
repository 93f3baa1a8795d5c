/*
 * Encodes frames into an animated WebP held in memory and writes the file only at the end.
 * OpenWebp sets up the encoder, its settings and one picture that PutWebpFrame refills for each
 * frame; a running timestamp places the frames in time. CloseWebp assembles and writes the
 * animation, DiscardWebp drops it, and either one frees the WebpOutput, which must not be used
 * afterwards.
 */
#include "preview/output/webp_file.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace preview {

struct WebpOutput {
  std::string path;
  WebPAnimEncoder* encoder = nullptr;
  WebPConfig config;
  WebPPicture picture;
  int milliseconds = 0;
  int timestamp = 0;  // of the next frame
};

namespace {

const char* EncodingError(WebPEncodingError code) {
  switch (code) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_ENC_ERROR_FILE_TOO_BIG:
      return "the animation is too big for a WebP file";
    default:
      return "libwebp could not encode the frame";
  }
}

void Free(WebpOutput* webp) {
  if (webp->encoder) WebPAnimEncoderDelete(webp->encoder);
  WebPPictureFree(&webp->picture);
  delete webp;
}

}  // namespace

WebpOutput* OpenWebp(const std::string& path, int width, int height, int quality, int milliseconds,
                     std::string& error) {
  auto* webp = new WebpOutput;
  webp->path = path;
  webp->milliseconds = milliseconds;
  // Done before the first failure path, since Free hands the picture to WebPPictureFree whatever
  // stage was reached.
  WebPPictureInit(&webp->picture);
  WebPAnimEncoderOptions options;
  const bool lossless = quality == WebpLossless;
  if (!WebPAnimEncoderOptionsInit(&options) || !WebPConfigInit(&webp->config) ||
      (lossless && !WebPConfigLosslessPreset(&webp->config, 6))) {
    error = path + ": this libwebp does not match its headers";
    Free(webp);
    return nullptr;
  }
  options.anim_params.loop_count = 0;  // forever
  // WebpLossless is -1, outside libwebp's 0 to 100, so a lossless run keeps the quality its preset
  // chose.
  if (!lossless) webp->config.quality = static_cast<float>(quality);
  webp->config.lossless = lossless;
  webp->config.thread_level = 1;
  webp->encoder = WebPAnimEncoderNew(width, height, &options);
  // WebPPictureAlloc reads the sides and use_argb, so they are set before it runs.
  webp->picture.width = width;
  webp->picture.height = height;
  webp->picture.use_argb = 1;
  if (!webp->encoder || !WebPValidateConfig(&webp->config) || !WebPPictureAlloc(&webp->picture)) {
    error = path + ": cannot begin the WebP animation: out of memory";
    Free(webp);
    return nullptr;
  }
  return webp;
}

bool PutWebpFrame(WebpOutput* webp, const RgbImage& frame, std::string& error) {
  // The import takes the picture's width and height from OpenWebp, so the frame must have that
  // same size.
  if (!WebPPictureImportRGB(&webp->picture, frame.rgb.data(), frame.width * 3)) {
    error = webp->path + ": out of memory";
    return false;
  }
  if (!WebPAnimEncoderAdd(webp->encoder, &webp->picture, webp->timestamp, &webp->config)) {
    error = webp->path + ": " + EncodingError(webp->picture.error_code);
    return false;
  }
  // At 20 milliseconds a frame, frames start at 0, 20 and 40; after the third the timestamp is 60,
  // and the closing null frame at 60 gives that one its 20 milliseconds.
  webp->timestamp += webp->milliseconds;
  return true;
}

bool CloseWebp(WebpOutput* webp, std::string& error) {
  // The last frame's time comes from the timestamp after it.
  WebPData data;
  WebPDataInit(&data);
  bool ok = WebPAnimEncoderAdd(webp->encoder, nullptr, webp->timestamp, nullptr) &&
            WebPAnimEncoderAssemble(webp->encoder, &data);
  if (!ok) {
    // The text belongs to the encoder, so it is copied into error before Free deletes the encoder.
    const char* text = WebPAnimEncoderGetError(webp->encoder);
    error = webp->path + ": " + (text && *text ? text : "cannot assemble the WebP animation");
  }
  if (ok) {
    std::FILE* file = std::fopen(webp->path.c_str(), "wb");
    ok = file && std::fwrite(data.bytes, 1, data.size, file) == data.size;
    // Closed even after a short write; a failed close counts as a failed write, as buffered bytes
    // may not have reached the file.
    if (file && std::fclose(file) != 0) ok = false;
    if (!ok) error = webp->path + ": cannot write: " + std::strerror(errno);
  }
  WebPDataClear(&data);
  Free(webp);
  return ok;
}

void DiscardWebp(WebpOutput* webp) { Free(webp); }

}  // namespace preview

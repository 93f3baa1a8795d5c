// FFmpeg's libraries, loaded by the first run that reads or writes video
// rather than by every start of the program: they and the hundred-odd
// libraries they need take longer to load than most runs take to draw.
// The preview calls FFmpeg through the table below, each entry typed as the
// function it stands for.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <string>

namespace preview {

// Every FFmpeg function the preview calls.
// clang-format off
#define QUORVEL_FFMPEG_FUNCTIONS(F)                                                              \
  F(av_dict_free) F(av_dict_set) F(av_dict_set_int) F(av_display_rotation_get)                   \
  F(av_find_best_stream) F(av_frame_alloc) F(av_frame_free) F(av_frame_get_buffer)               \
  F(av_frame_make_writable) F(av_frame_unref) F(av_free) F(av_freep)                             \
  F(av_interleaved_write_frame) F(av_log_set_level) F(av_malloc) F(av_match_list)                \
  F(av_packet_alloc) F(av_packet_free) F(av_packet_rescale_ts) F(av_packet_unref)                \
  F(av_pix_fmt_desc_get) F(av_probe_input_buffer2) F(av_read_frame) F(av_stream_get_side_data)   \
  F(av_strerror) F(av_write_trailer) F(avcodec_alloc_context3) F(avcodec_find_encoder_by_name)   \
  F(avcodec_free_context) F(avcodec_open2) F(avcodec_parameters_from_context)                    \
  F(avcodec_parameters_to_context) F(avcodec_receive_frame) F(avcodec_receive_packet)            \
  F(avcodec_send_frame) F(avcodec_send_packet) F(avformat_alloc_context)                         \
  F(avformat_alloc_output_context2) F(avformat_close_input) F(avformat_find_stream_info)         \
  F(avformat_free_context) F(avformat_new_stream) F(avformat_open_input)                         \
  F(avformat_write_header) F(avio_alloc_context) F(avio_closep) F(avio_context_free)             \
  F(avio_feof) F(avio_open) F(avio_seek) F(avio_size) F(sws_freeContext) F(sws_getCachedContext) \
  F(sws_getCoefficients) F(sws_getColorspaceDetails) F(sws_getContext) F(sws_scale)              \
  F(sws_setColorspaceDetails)
// clang-format on

struct FfmpegLibrary {
#define QUORVEL_FFMPEG_ENTRY(name) decltype(&::name) name = nullptr;
  QUORVEL_FFMPEG_FUNCTIONS(QUORVEL_FFMPEG_ENTRY)
#undef QUORVEL_FFMPEG_ENTRY
};

// Loads the libraries the first time; false, with the reason in error, when
// one of them or one of its functions is missing. What reads or writes video
// calls it before anything else.
bool LoadFfmpeg(std::string& error);

// The functions, loaded at the first call. The process ends with a message
// when they cannot be: what reads or writes video calls LoadFfmpeg first, to
// report that as an error of its own.
const FfmpegLibrary& Ffmpeg();

}  // namespace preview

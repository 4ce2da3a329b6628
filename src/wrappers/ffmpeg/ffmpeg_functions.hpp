// The functions of FFmpeg that the decoder calls, loaded when the first track is decoded: a run that
// plays nothing locally (a network renderer, or nothing at all) maps none of FFmpeg's libraries nor
// the codecs, GPU and network libraries they link in turn.
#pragma once
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

namespace velmar::ffmpeg {

// Each function with the library (avutil, avcodec, avformat, swresample) that holds it.
#define VELMAR_FFMPEG_FUNCTIONS(X)                                                                         \
  X(avutil, av_strerror) X(avutil, av_log_set_level) X(avutil, av_malloc) X(avutil, av_free)                \
  X(avutil, av_freep) X(avutil, av_rescale) X(avutil, av_rescale_q) X(avutil, av_frame_alloc)               \
  X(avutil, av_frame_free) X(avutil, av_frame_unref) X(avutil, av_channel_layout_compare)                   \
  X(avutil, av_channel_layout_default) X(avutil, av_channel_layout_copy) X(avutil, av_channel_layout_uninit) \
  X(avutil, av_get_bytes_per_sample) X(avutil, av_sample_fmt_is_planar)                                     \
  X(avcodec, avcodec_alloc_context3) X(avcodec, avcodec_free_context) X(avcodec, avcodec_parameters_to_context) \
  X(avcodec, avcodec_open2) X(avcodec, avcodec_send_packet) X(avcodec, avcodec_receive_frame)               \
  X(avcodec, avcodec_flush_buffers) X(avcodec, av_packet_alloc) X(avcodec, av_packet_free)                  \
  X(avcodec, av_packet_unref)                                                                               \
  X(avformat, avformat_alloc_context) X(avformat, avformat_open_input) X(avformat, avformat_find_stream_info) \
  X(avformat, avformat_close_input) X(avformat, av_find_best_stream) X(avformat, av_read_frame)             \
  X(avformat, av_seek_frame) X(avformat, avio_alloc_context) X(avformat, avio_context_free)                 \
  X(swresample, swr_alloc_set_opts2) X(swresample, swr_init) X(swresample, swr_free)                        \
  X(swresample, swr_convert) X(swresample, swr_get_out_samples)

struct FfmpegFunctions {
#define VELMAR_FFMPEG_FIELD(library, name) decltype(&::name) name;
  VELMAR_FFMPEG_FUNCTIONS(VELMAR_FFMPEG_FIELD)
#undef VELMAR_FFMPEG_FIELD
};

// Loads the libraries on the first call (once, whichever thread calls first); throws
// std::runtime_error when one cannot be loaded.
const FfmpegFunctions& av();

}  // namespace velmar::ffmpeg

/*
 * Decodes the audio stream of a byte source with FFmpeg into interleaved float frames at the
 * requested rate and channel count. FFmpeg pulls bytes through Impl's read and seek callbacks,
 * which keep the read position; packets then pass through the codec and the resampler into carry.
 * read() copies out of carry and calls decode_more when it runs out, while seek() empties carry
 * and the codec and leaves it to decode_more to drop the samples before the target. open() returns
 * a decoder only once some audio has been decoded, so the other methods rely on the stream and
 * codec being set.
 */
#include "wrappers/ffmpeg/audio_decoder.hpp"

extern "C" {
#include <libavutil/opt.h>
}

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "wrappers/ffmpeg/ffmpeg_functions.hpp"

namespace velmar::ffmpeg {

namespace {

// Shares ownership of the bytes, so they outlive the caller's own pointer for as long as the
// decoder reads them.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::shared_ptr<const std::vector<std::uint8_t>> bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_->size(); }
  long long read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) override {
    // Must come before the subtraction below, which would wrap for an offset past the end. With
    // 100 bytes, offset 90 and n 64, the copy is 10 bytes.
    if (offset >= bytes_->size()) return 0;
    std::size_t k = std::min<std::uint64_t>(n, bytes_->size() - offset);
    std::memcpy(out, bytes_->data() + offset, k);
    return static_cast<long long>(k);
  }

 private:
  std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
};

// Owns the descriptor and closes it on destruction. pread takes the offset as an argument, so the
// descriptor's own file position is neither used nor moved.
class FileSource : public ByteSource {
 public:
  FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~FileSource() override { ::close(fd_); }
  std::uint64_t size() const override { return size_; }
  long long read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) override {
    for (;;) {
      ssize_t k = ::pread(fd_, out, n, static_cast<off_t>(offset));
      // A signal can interrupt the read before any byte arrives; that is no failure, so it is
      // tried again. Other errors come back as -1, and a short count is passed on as it is.
      if (k < 0 && errno == EINTR) continue;
      return k;
    }
  }

 private:
  int fd_;
  std::uint64_t size_;
};

std::string av_error_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
  av().av_strerror(code, buf, sizeof buf);
  return buf;
}

constexpr const char* kNotRecognised = "The format of the data has not been recognized.";
constexpr const char* kIoError = "An IO error occurred while reading, writing, or seeking the stream.";
constexpr const char* kNoStreams = "No streams were found by the decoder.";

std::string malformed(const std::string& detail) {
  return "The stream contained malformed data and could not be decoded or demuxed: " + detail;
}

}  // namespace

std::unique_ptr<ByteSource> memory_source(std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
  return std::make_unique<MemorySource>(std::move(bytes));
}
std::unique_ptr<ByteSource> file_source(int fd, std::uint64_t size) { return std::make_unique<FileSource>(fd, size); }

// FFmpeg's objects and the decoding state. The AVIO context holds this object's address as its
// opaque pointer, so it must stay where it was allocated; AudioDecoder keeps it behind a pointer.
struct AudioDecoder::Impl {
  std::unique_ptr<ByteSource> source;
  std::uint64_t offset = 0;
  bool io_failed = false;

  AVIOContext* avio = nullptr;
  AVFormatContext* fmt = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream_index = -1;
  AVRational time_base{1, 1};
  std::int64_t start_ts = 0;

  // Swr input parameters it was built for.
  int swr_rate = 0, swr_format = -1;
  AVChannelLayout swr_layout{};

  std::vector<float> carry;  // converted frames not yet handed out
  // Counted in floats, not frames: with two channels it advances by 2 for each frame handed out.
  std::size_t carry_pos = 0;
  std::int64_t next_sample = 0;      // source-rate index of the next decoded sample
  std::int64_t discard_until = -1;   // after a seek: drop source samples before this index
  bool demux_done = false, codec_drained = false, swr_flushed = false;

  // Also runs when open() throws half way, so members may still be null. The format context is
  // closed before the AVIO context it reads through.
  ~Impl() {
    av().av_frame_free(&frame);
    av().av_packet_free(&packet);
    av().swr_free(&swr);
    av().av_channel_layout_uninit(&swr_layout);
    av().avcodec_free_context(&codec);
    if (fmt) av().avformat_close_input(&fmt);
    if (avio) {
      // With custom IO, closing the format context leaves the AVIO context to us. The buffer is
      // freed through avio because libavformat may have replaced the one given in open().
      av().av_freep(&avio->buffer);
      av().avio_context_free(&avio);
    }
  }

  static int read_cb(void* opaque, std::uint8_t* buf, int n) {
    auto* self = static_cast<Impl*>(opaque);
    long long k = self->source->read_at(self->offset, buf, static_cast<std::size_t>(n));
    if (k < 0) {
      // Remembered here so that open() can tell a failed read from bad data, whatever code FFmpeg
      // returns afterwards.
      self->io_failed = true;
      return AVERROR(EIO);
    }
    // libavformat wants the end of the data as AVERROR_EOF, not as a count of 0.
    if (k == 0) return AVERROR_EOF;
    self->offset += static_cast<std::uint64_t>(k);
    return static_cast<int>(k);
  }

  static std::int64_t seek_cb(void* opaque, std::int64_t pos, int whence) {
    auto* self = static_cast<Impl*>(opaque);
    auto size = static_cast<std::int64_t>(self->source->size());
    // AVSEEK_FORCE is a flag added to whence and is masked off before the comparison. AVSEEK_SIZE
    // is a question, answered without moving the offset.
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE: return size;
      case SEEK_SET: break;
      case SEEK_CUR: pos += static_cast<std::int64_t>(self->offset); break;
      case SEEK_END: pos += size; break;
      default: return -1;
    }
    if (pos < 0) return -1;
    // A position past the end is accepted; the next read there finds no bytes and reports the end.
    self->offset = static_cast<std::uint64_t>(pos);
    return pos;
  }
};

AudioDecoder::AudioDecoder(OutputFormat format) : format_(format), impl_(std::make_unique<Impl>()) {}
AudioDecoder::~AudioDecoder() = default;

std::unique_ptr<AudioDecoder> AudioDecoder::open(std::unique_ptr<ByteSource> source, OutputFormat format) {
  try {
    av();
  } catch (const std::runtime_error& e) {
    // FFmpeg is opened here, at the first track: without it nothing can be decoded.
    throw DecodeError(e.what());
  }
  // This level holds for FFmpeg in the whole process, not just for this decoder.
  av().av_log_set_level(AV_LOG_QUIET);
  std::unique_ptr<AudioDecoder> d(new AudioDecoder(format));
  Impl& s = *d->impl_;
  s.source = std::move(source);
  constexpr int kBuffer = 64 * 1024;
  auto* buffer = static_cast<std::uint8_t*>(av().av_malloc(kBuffer));
  // Once this succeeds the buffer belongs to avio and ~Impl frees it; on failure it is still ours
  // and is freed below.
  s.avio = av().avio_alloc_context(buffer, kBuffer, 0, &s, &Impl::read_cb, nullptr, &Impl::seek_cb);
  if (!s.avio) {
    av().av_free(buffer);
    throw DecodeError(kIoError);
  }
  s.avio->seekable = AVIO_SEEKABLE_NORMAL;
  s.fmt = av().avformat_alloc_context();
  s.fmt->pb = s.avio;
  s.fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  int rc = av().avformat_open_input(&s.fmt, nullptr, nullptr, nullptr);
  if (rc < 0) {
    s.fmt = nullptr;  // freed by avformat_open_input
    if (s.io_failed) throw DecodeError(kIoError);
    if (rc == AVERROR_INVALIDDATA || rc == AVERROR_EOF) throw DecodeError(kNotRecognised);
    throw DecodeError(malformed(av_error_text(rc)));
  }
  rc = av().avformat_find_stream_info(s.fmt, nullptr);
  if (rc < 0) throw DecodeError(s.io_failed ? kIoError : malformed(av_error_text(rc)));
  const AVCodec* codec = nullptr;
  rc = av().av_find_best_stream(s.fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (rc == AVERROR_STREAM_NOT_FOUND) throw DecodeError(kNoStreams);
  if (rc < 0 || !codec) {
    // An audio stream exists but nothing here decodes it.
    throw DecodeError(malformed("no decoder for this audio codec"));
  }
  s.stream_index = rc;
  AVStream* st = s.fmt->streams[rc];
  // Lets the demuxer drop the packets of other streams, such as cover art or video. decode_more
  // still compares the stream index of what it gets.
  for (unsigned i = 0; i < s.fmt->nb_streams; ++i)
    if (static_cast<int>(i) != rc) s.fmt->streams[i]->discard = AVDISCARD_ALL;
  s.time_base = st->time_base;
  // Subtracted from later timestamps so that time 0 is the start of this stream, even when its
  // first timestamp is not 0.
  s.start_ts = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
  s.codec = av().avcodec_alloc_context3(codec);
  av().avcodec_parameters_to_context(s.codec, st->codecpar);
  s.codec->pkt_timebase = st->time_base;
  s.codec->thread_count = 1;
  rc = av().avcodec_open2(s.codec, codec, nullptr);
  if (rc < 0) throw DecodeError(malformed(av_error_text(rc)));
  s.packet = av().av_packet_alloc();
  s.frame = av().av_frame_alloc();
  // Decoding the first frame is part of recognising the data: a header alone is not a track.
  if (!d->decode_more()) {
    if (s.io_failed) throw DecodeError(kIoError);
    throw DecodeError(malformed("no audio could be decoded"));
  }
  return d;
}

std::optional<std::int64_t> AudioDecoder::duration_ns() const {
  const Impl& s = *impl_;
  AVStream* st = s.fmt->streams[s.stream_index];
  // The stream's own duration is preferred. The container's is in microseconds, hence the factor
  // 1000 below.
  if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
    return av().av_rescale_q(st->duration, st->time_base, AVRational{1, 1000000000});
  if (s.fmt->duration != AV_NOPTS_VALUE && s.fmt->duration > 0) return s.fmt->duration * 1000;
  return std::nullopt;
}

std::string AudioDecoder::codec_name() const { return impl_->codec->codec->name; }

bool AudioDecoder::seek(std::int64_t ns) {
  Impl& s = *impl_;
  if (ns < 0) ns = 0;
  // Land a little early: codecs with overlapping frames (AAC, Vorbis, Opus, MP3) need the packets
  // before the target to decode it exactly; the samples before it are discarded below.
  constexpr std::int64_t kPrerollNs = 200000000;
  // MP3 is the exception at the very start: its encoder delay is re-applied only when the demuxer
  // lands exactly on the first packet.
  const bool exact_start = ns == 0 && s.codec->codec_id == AV_CODEC_ID_MP3;
  // With a time base of 1/44100 and a start of 0, a seek to 5 s aims at 4.8 s, which is 211680.
  // The backward flag asks for a point at or before that; the second try also accepts one that is
  // not a keyframe.
  std::int64_t ts = s.start_ts + av().av_rescale_q(exact_start ? 0 : ns - kPrerollNs, AVRational{1, 1000000000}, s.time_base);
  if (av().av_seek_frame(s.fmt, s.stream_index, ts, AVSEEK_FLAG_BACKWARD) < 0 &&
      av().av_seek_frame(s.fmt, s.stream_index, ts, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) < 0)
    return false;
  av().avcodec_flush_buffers(s.codec);
  // The resampler still holds samples from before the jump. Freeing it drops them, and decode_more
  // builds a new one for the next frame it keeps.
  av().swr_free(&s.swr);
  s.swr_rate = 0;
  s.carry.clear();
  s.carry_pos = 0;
  s.demux_done = s.codec_drained = s.swr_flushed = false;
  s.next_sample = -1;  // unknown until a frame carries a timestamp
  int rate = s.codec->sample_rate > 0 ? s.codec->sample_rate : format_.rate;
  // Counted in samples at the source rate, before resampling, because decode_more compares it with
  // the position of decoded frames.
  s.discard_until = av().av_rescale(ns, rate, 1000000000);
  return true;
}

// Decodes until some converted frames are in carry; false at the end of the data.
bool AudioDecoder::decode_more() {
  Impl& s = *impl_;
  // A pass can end with nothing in carry, as when a frame is dropped or the resampler keeps its
  // input back, so the loop runs on until there is something to hand out.
  while (s.carry_pos >= s.carry.size()) {
    s.carry.clear();
    s.carry_pos = 0;
    int rc = av().avcodec_receive_frame(s.codec, s.frame);
    // The codec wants input. As packets are sent only after this answer, the codec has room for
    // the next one.
    if (rc == AVERROR(EAGAIN)) {
      if (s.demux_done) return false;
      rc = av().av_read_frame(s.fmt, s.packet);
      if (rc < 0) {
        s.demux_done = true;
        // A null packet starts draining: the codec gives out the frames it still holds and then
        // answers AVERROR_EOF.
        av().avcodec_send_packet(s.codec, nullptr);
        continue;
      }
      if (s.packet->stream_index == s.stream_index) av().avcodec_send_packet(s.codec, s.packet);
      av().av_packet_unref(s.packet);
      continue;
    }
    if (rc == AVERROR_EOF) {
      // Resampler holds samples back; flush them once at the end.
      if (s.swr && !s.swr_flushed) {
        s.swr_flushed = true;
        int room = av().swr_get_out_samples(s.swr, 0);
        if (room > 0) {
          s.carry.resize(static_cast<std::size_t>(room) * format_.channels);
          auto* out = reinterpret_cast<std::uint8_t*>(s.carry.data());
          int got = av().swr_convert(s.swr, &out, room, nullptr, 0);
          s.carry.resize(got > 0 ? static_cast<std::size_t>(got) * format_.channels : 0);
        }
        // If the flush produced frames, the loop condition ends the loop; if not, the codec
        // reports its end again and the next pass returns false.
        continue;
      }
      return false;
    }
    if (rc < 0) {
      // A damaged packet: skip it, as players do.
      if (s.demux_done) return false;
      continue;
    }
    AVFrame* f = s.frame;
    int rate = f->sample_rate > 0 ? f->sample_rate : s.codec->sample_rate;
    std::int64_t ts = f->best_effort_timestamp;
    // Position of the frame's first sample at the source rate. With time base 1/1000, start_ts 500
    // and rate 48000, timestamp 1500 gives sample 48000. Without a timestamp the count runs on
    // from the previous frame.
    std::int64_t start = ts != AV_NOPTS_VALUE
                             ? av().av_rescale_q(ts - s.start_ts, s.time_base, AVRational{1, rate})
                             : (s.next_sample >= 0 ? s.next_sample : 0);
    s.next_sample = start + f->nb_samples;
    int skip = 0;
    if (s.discard_until >= 0) {
      // After a seek to 1 s at 48000 Hz the target is sample 48000. A frame covering 46080 to
      // 47104 is dropped whole; the next, from 47104 to 48128, loses its first 896 samples and
      // keeps 128.
      if (start + f->nb_samples <= s.discard_until) {
        av().av_frame_unref(f);
        continue;
      }
      skip = static_cast<int>(std::max<std::int64_t>(0, s.discard_until - start));
      s.discard_until = -1;
    }
    // The input format can change in mid-stream, and a resampler is tied to the one it was built
    // for.
    if (!s.swr || s.swr_rate != rate || s.swr_format != f->format ||
        av().av_channel_layout_compare(&s.swr_layout, &f->ch_layout) != 0) {
      av().swr_free(&s.swr);
      AVChannelLayout in_layout{};
      if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) av().av_channel_layout_default(&in_layout, f->ch_layout.nb_channels);
      else av().av_channel_layout_copy(&in_layout, &f->ch_layout);
      AVChannelLayout out_layout{};
      av().av_channel_layout_default(&out_layout, format_.channels);
      av().swr_alloc_set_opts2(&s.swr, &out_layout, AV_SAMPLE_FMT_FLT, format_.rate, &in_layout,
                          static_cast<AVSampleFormat>(f->format), rate, 0, nullptr);
      av().av_channel_layout_uninit(&in_layout);
      av().av_channel_layout_uninit(&out_layout);
      if (!s.swr || av().swr_init(s.swr) < 0) {
        av().swr_free(&s.swr);
        av().av_frame_unref(f);
        return false;
      }
      s.swr_rate = rate;
      s.swr_format = f->format;
      av().av_channel_layout_uninit(&s.swr_layout);
      // The frame's own layout is stored, not the default put in place of an unspecified one.
      // Otherwise such a frame would never match and the resampler would be rebuilt each time.
      av().av_channel_layout_copy(&s.swr_layout, &f->ch_layout);
    }
    int in_count = f->nb_samples - skip;
    const std::uint8_t* planes[AV_NUM_DATA_POINTERS] = {nullptr};
    // The skipped samples are stepped over in bytes. For 896 samples of 16-bit stereo that is 3584
    // bytes when the channels are interleaved, but 1792 in a plane, which holds one channel.
    int bytes = av().av_get_bytes_per_sample(static_cast<AVSampleFormat>(f->format));
    bool planar = av().av_sample_fmt_is_planar(static_cast<AVSampleFormat>(f->format));
    int nplanes = planar ? f->ch_layout.nb_channels : 1;
    for (int p = 0; p < nplanes && p < AV_NUM_DATA_POINTERS; ++p)
      planes[p] = f->extended_data[p] + static_cast<std::ptrdiff_t>(skip) * bytes * (planar ? 1 : f->ch_layout.nb_channels);
    // An upper bound that includes samples the resampler already holds. carry is sized for it
    // first and cut to the converted count afterwards.
    int room = av().swr_get_out_samples(s.swr, in_count);
    s.carry.resize(static_cast<std::size_t>(std::max(room, 0)) * format_.channels);
    auto* out = reinterpret_cast<std::uint8_t*>(s.carry.data());
    int got = av().swr_convert(s.swr, &out, room, planes, in_count);
    s.carry.resize(got > 0 ? static_cast<std::size_t>(got) * format_.channels : 0);
    av().av_frame_unref(f);
  }
  return true;
}

// Fills out, which needs room for frames times the channel count in floats. A count below frames
// means decode_more had nothing more to give; 0 is returned when no frame was left.
std::size_t AudioDecoder::read(float* out, std::size_t frames) {
  Impl& s = *impl_;
  std::size_t done = 0;
  const std::size_t ch = static_cast<std::size_t>(format_.channels);
  while (done < frames) {
    if (s.carry_pos >= s.carry.size() && !decode_more()) break;
    // In whole frames: with 2048 floats in carry, position 2000 and two channels, 24 frames are
    // left. What the caller does not take stays in carry for the next call.
    std::size_t avail = (s.carry.size() - s.carry_pos) / ch;
    std::size_t k = std::min(avail, frames - done);
    std::memcpy(out + done * ch, s.carry.data() + s.carry_pos, k * ch * sizeof(float));
    s.carry_pos += k * ch;
    done += k;
  }
  return done;
}

}  // namespace velmar::ffmpeg

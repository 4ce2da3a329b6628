/*
 * Opens a track from downloaded bytes or a local file, decodes it to the fixed output format and
 * scales its samples as they are read. The builder probes the decoder for length and seekability
 * before handing it to the source, which owns it from then on. Volume factors are computed once,
 * at building.
 */
#include "commands/player/track_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "commands/player/volume_curve.hpp"
#include "lib/app_error.hpp"

namespace velmar::player {

std::size_t TrackSource::read(float* out, std::size_t frames) {
  std::size_t n = decoder_->read(out, frames);
  const std::size_t samples = n * static_cast<std::size_t>(decoder_->format().channels);
  // Interleaved samples: 100 frames of two channels are 200 floats. Only what the decoder
  // delivered is scaled, so a short read leaves the rest of out untouched.
  for (std::size_t i = 0; i < samples; ++i) out[i] = (out[i] * amplitude_) * gain_;
  return n;
}

bool TrackSource::seek(Duration offset) { return seekable_ && decoder_->seek(offset.count()); }

DecodedTrack build_track_source(std::shared_ptr<const Bytes> bytes, const std::string& path, float amplify_db,
                                float amplify_normalized) {
  std::unique_ptr<ffmpeg::ByteSource> input;
  if (bytes) {
    input = ffmpeg::memory_source(std::move(bytes));
  } else {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw AppError(std::string("File error: ") + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
      ::close(fd);
      throw AppError(std::string("File error: ") + std::strerror(err));
    }
    input = ffmpeg::file_source(fd, static_cast<std::uint64_t>(st.st_size));
  }
  std::unique_ptr<ffmpeg::AudioDecoder> decoder;
  try {
    decoder = ffmpeg::AudioDecoder::open(std::move(input), kOutputFormat);
  } catch (const ffmpeg::DecodeError& e) {
    throw AppError(std::string("Decode error: ") + e.what());
  }
  DecodedTrack track;
  if (auto ns = decoder->duration_ns()) track.total = Duration(*ns);
  // A source that cannot go back to its start cannot seek either; it plays on from its first frame.
  track.seekable = decoder->seek(0);
  // Normalized 0.5 gives an amplitude of about 0.032 and 0 dB a gain of 1, so a full-scale sample
  // leaves read() at about 0.032.
  track.source = std::make_unique<TrackSource>(std::move(decoder), curve_amplitude(amplify_normalized),
                                               db_gain(amplify_db), track.seekable);
  return track;
}

}  // namespace velmar::player

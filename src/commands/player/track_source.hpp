// A track prepared for playing: its decoder wrapped in the volume shaping of the moment it was built.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wrappers/ffmpeg/audio_decoder.hpp"

namespace velmar::player {

using Duration = std::chrono::nanoseconds;
using Bytes = std::vector<std::uint8_t>;

// What the output thread plays: interleaved float frames at the player's rate.
class AudioSource {
 public:
  virtual ~AudioSource() = default;
  virtual std::size_t read(float* out, std::size_t frames) = 0;
  virtual bool seek(Duration offset) = 0;
};

class TrackSource : public AudioSource {
 public:
  TrackSource(std::unique_ptr<ffmpeg::AudioDecoder> decoder, float amplitude, float gain, bool seekable)
      : decoder_(std::move(decoder)), amplitude_(amplitude), gain_(gain), seekable_(seekable) {}
  std::size_t read(float* out, std::size_t frames) override;
  bool seek(Duration offset) override;
  ffmpeg::AudioDecoder& decoder() { return *decoder_; }

 private:
  std::unique_ptr<ffmpeg::AudioDecoder> decoder_;
  float amplitude_, gain_;
  bool seekable_;
};

struct DecodedTrack {
  std::optional<Duration> total;
  std::unique_ptr<AudioSource> source;
  bool seekable = false;
};

inline constexpr ffmpeg::OutputFormat kOutputFormat{44100, 2};

// Opens the decoder on bytes (or the file at path when there are none) and shapes its volume.
// Throws AppError with "File error: ..." or "Decode error: ...".
DecodedTrack build_track_source(std::shared_ptr<const Bytes> bytes, const std::string& path, float amplify_db,
                                float amplify_normalized);

}  // namespace velmar::player

// Audio decoding through FFmpeg from a byte source (memory or an open file), converted to
// interleaved 32-bit float frames at a fixed rate and channel count.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmar::ffmpeg {

// Random-access bytes the decoder reads from; it may read at any offset.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Reads up to n bytes at offset; answers the count read (0 at the end), or -1 on a read failure.
  virtual long long read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) = 0;
};

std::unique_ptr<ByteSource> memory_source(std::shared_ptr<const std::vector<std::uint8_t>> bytes);
// Takes ownership of an open file descriptor.
std::unique_ptr<ByteSource> file_source(int fd, std::uint64_t size);

// what() is the decoder's description of why it refused the data.
struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct OutputFormat {
  int rate = 44100;
  int channels = 2;
};

class AudioDecoder {
 public:
  // Recognises container and codec from the content and decodes the first frame. Throws DecodeError.
  static std::unique_ptr<AudioDecoder> open(std::unique_ptr<ByteSource> source, OutputFormat format);
  ~AudioDecoder();
  AudioDecoder(const AudioDecoder&) = delete;
  AudioDecoder& operator=(const AudioDecoder&) = delete;

  // The total length as the container or codec reports it, in nanoseconds.
  std::optional<std::int64_t> duration_ns() const;
  // Moves to the frame at ns from the start, sample-exact. False when the data cannot seek;
  // the decoder then goes on from where it was.
  bool seek(std::int64_t ns);
  // Fills up to `frames` interleaved frames; answers the count written, 0 at the end of the track.
  std::size_t read(float* out, std::size_t frames);
  const OutputFormat& format() const { return format_; }
  std::string codec_name() const;

 private:
  struct Impl;
  explicit AudioDecoder(OutputFormat format);
  bool decode_more();
  OutputFormat format_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmar::ffmpeg

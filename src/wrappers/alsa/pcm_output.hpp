// The default ALSA playback device, opened for interleaved signed 16-bit frames.
// Only the output thread touches an open device.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace velmar::alsa {

// what() is the description the player answers when the device does not open.
struct OutputOpenError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class PcmOutput {
 public:
  // Throws OutputOpenError. latency_us bounds what the device buffers ahead of the speaker; it is
  // taken in `periods` parts, and a writer blocked on a full device wakes once a part is free.
  static std::unique_ptr<PcmOutput> open_default(unsigned rate, unsigned channels, unsigned latency_us,
                                                 unsigned periods);
  ~PcmOutput();
  PcmOutput(const PcmOutput&) = delete;
  PcmOutput& operator=(const PcmOutput&) = delete;

  unsigned rate() const { return rate_; }
  unsigned channels() const { return channels_; }

  // Blocks until the frames are taken; recovers from underruns. False: the device is gone.
  bool write(const std::int16_t* frames, std::size_t count);
  // Holds or resumes what the device has buffered.
  void set_paused(bool paused);
  // Throws away what the device has buffered (stop, seek).
  void drop();
  // Plays out what the device has buffered, then makes it ready for more.
  void drain();

 private:
  PcmOutput() = default;
  void* pcm_ = nullptr;  // snd_pcm_t
  unsigned rate_ = 0, channels_ = 0;
  bool can_pause_ = false;
  bool paused_ = false;
};

}  // namespace velmar::alsa

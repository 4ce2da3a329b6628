// The default ALSA playback device, opened for interleaved signed 16-bit frames in non-blocking
// mode: its owner waits for room with wait(), beside a descriptor of its own that wakes it for
// anything else. Only the output thread touches an open device.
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
  // taken in `periods` parts (at least as many as the device needs), and the device is ready for
  // more once a part is free.
  static std::unique_ptr<PcmOutput> open_default(unsigned rate, unsigned channels, unsigned latency_us,
                                                 unsigned periods);
  ~PcmOutput();
  PcmOutput(const PcmOutput&) = delete;
  PcmOutput& operator=(const PcmOutput&) = delete;

  unsigned rate() const { return rate_; }
  unsigned channels() const { return channels_; }
  std::size_t buffer_frames() const { return buffer_frames_; }
  std::size_t period_frames() const { return period_frames_; }

  // Frames the device takes now without waiting; recovers from underruns. -1: the device is gone.
  long room();
  enum class Ready { device, woken, timeout, failed };
  // Waits until the device has room for a period, wake_fd is readable, or timeout_ms passed
  // (-1: no bound). wake_fd is left readable; its owner drains it.
  Ready wait(int wake_fd, int timeout_ms);
  // Writes what fits now (at most count frames) and answers how many frames it took; recovers from
  // underruns. -1: the device is gone.
  long write_some(const std::int16_t* frames, std::size_t count);
  // Frames written that the speaker has not sounded yet (0 when it cannot tell).
  long queued();
  // Holds or resumes what the device has buffered. False: the device cannot hold, it threw away
  // what it had buffered.
  bool set_paused(bool paused);
  // Throws away what the device has buffered (stop, seek).
  void drop();
  // Plays out what the device has buffered, then makes it ready for more.
  void drain();

 private:
  PcmOutput() = default;
  bool recover(long error);
  void* pcm_ = nullptr;  // snd_pcm_t
  std::shared_ptr<void> poll_fds_;  // std::vector<pollfd>, the device's descriptors and the wake-up's
  unsigned rate_ = 0, channels_ = 0;
  std::size_t buffer_frames_ = 0, period_frames_ = 0;
  bool can_pause_ = false;
  bool paused_ = false;
};

}  // namespace velmar::alsa

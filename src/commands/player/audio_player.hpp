// The queue of sources that plays on the output device, one after the other in one stream,
// on an output thread of its own. Flags and counters are shared with that thread here.
//
// The device holds a deep buffer, so the output thread wakes a few times a second only; what it
// holds is kept prompt: a pause holds the device, a stop, seek or load throws its buffer away, and
// a volume change takes back what the device held to write it again at the new volume, then keeps
// the device shallow for a moment, so that the changes that follow it are heard without a break. A source counts as ended
// when its last frame has sounded, not when it was handed to the device.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/player/track_source.hpp"
#include "wrappers/alsa/pcm_output.hpp"

namespace velmar::player {

class AudioPlayer {
 public:
  // Opens the default device; throws alsa::OutputOpenError.
  static std::shared_ptr<AudioPlayer> open_default();
  explicit AudioPlayer(std::unique_ptr<alsa::PcmOutput> device);
  ~AudioPlayer();
  AudioPlayer(const AudioPlayer&) = delete;
  AudioPlayer& operator=(const AudioPlayer&) = delete;

  // Adds a source at the end and clears the stop flag. Answers how many sources had ended by
  // themselves before this one was added.
  std::uint64_t append(std::unique_ptr<AudioSource> source);
  // Sources appended and not yet ended.
  std::size_t length() const;
  // Every queued source ends at once; the flag stays until the next append.
  void stop();
  bool stopped() const { return stopped_; }
  void set_paused(bool paused);
  bool paused() const { return paused_; }
  void set_volume(float factor);
  float volume() const;
  struct SeekOutcome {
    // false: the source that sounded when the seek was asked for had left the queue before the
    // output thread came to it (it ended, or a stop or a load replaced it), and nothing moved.
    bool applied = true;
    std::optional<std::string> error;
  };
  // Seeks the source that is sounding, and answers once the output thread has applied it (or
  // could not). Nothing queued: nothing to move, and no error. Blocks for up to 5 s.
  SeekOutcome seek(Duration offset);
  // Sources that played to their end (stopped ones are not counted).
  std::uint64_t finished_count() const;
  // The device failed after it opened; nothing plays any more.
  bool failed() const { return failed_; }
  // Called on the output thread after a source ended by itself.
  void set_on_finished(std::function<void()> callback);

 private:
  void run();
  // Wakes the output thread, waiting for the device or for work.
  void wake();
  // Frames sounded by now, from the output thread's last look at the device.
  std::uint64_t heard_locked(std::chrono::steady_clock::time_point now) const;
  // Unheard ends of sources at or before what has sounded count as finished; answers how many.
  std::size_t settle_ends_locked() const;
  // Converts frames of samples at the volume factor and writes them all, waiting for room;
  // false when the device failed. Called without the lock.
  bool write_frames(const float* samples, std::size_t frames, float factor);
  // The device threw away this many frames unsounded: they are written again from the history,
  // at the volume of then, before anything new.
  void requeue(long dropped);
  // Writes up to `most` frames of that backlog at the volume factor.
  bool write_backlog(float factor, std::size_t most);
  void remember(const float* samples, std::size_t frames);
  // Notes how much has sounded, for heard_locked().
  void look_at_device(bool running);
  // The device failed: nothing plays any more.
  void fail_locked();

  std::unique_ptr<alsa::PcmOutput> device_;
  int wake_fd_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable seek_done_;
  std::deque<std::shared_ptr<AudioSource>> queue_;
  std::atomic<bool> stopped_{false}, paused_{false}, failed_{false}, quit_{false};
  mutable std::atomic<std::uint64_t> finished_{0};
  bool drop_pending_ = false;
  bool volume_changed_ = false;
  // Frames handed to the device since it opened, and where the speaker stood at the last look.
  std::uint64_t written_ = 0, heard_ = 0;
  std::chrono::steady_clock::time_point heard_at_{};
  bool sounding_ = false;  // the device was playing at the last look
  mutable std::deque<std::uint64_t> unheard_ends_;  // written_ at the end of each source not yet sounded out
  // The last frames handed to the device, before the volume: what a volume change replays.
  std::vector<float> history_;
  std::size_t history_frames_ = 0, history_pos_ = 0;  // frames held, and the next frame's slot
  std::size_t backlog_ = 0;  // the last frames of the history, thrown away by the device, to write again
  // Until then the device is kept shallow, so volume changes are heard through new samples.
  std::chrono::steady_clock::time_point shallow_until_{};
  std::vector<std::int16_t> pcm_;
  struct SeekRequest {
    Duration offset;
    std::uint64_t serial = 0;
    std::shared_ptr<AudioSource> source;  // the one sounding when the seek was asked for
  };
  std::optional<SeekRequest> seek_request_;
  std::uint64_t seek_serial_ = 0, seek_applied_ = 0;
  SeekOutcome seek_outcome_;
  mutable std::mutex volume_mutex_;
  float volume_ = 1.0f;
  std::function<void()> on_finished_;
  std::thread thread_;
};

}  // namespace velmar::player

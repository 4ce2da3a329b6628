// The queue of sources that plays on the output device, one after the other in one stream,
// on an output thread of its own. Flags and counters are shared with that thread here.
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
  std::uint64_t finished_count() const { return finished_; }
  // The device failed after it opened; nothing plays any more.
  bool failed() const { return failed_; }
  // Called on the output thread after a source ended by itself.
  void set_on_finished(std::function<void()> callback);

 private:
  void run();

  std::unique_ptr<alsa::PcmOutput> device_;
  mutable std::mutex mutex_;
  std::condition_variable wake_, seek_done_;
  std::deque<std::shared_ptr<AudioSource>> queue_;
  std::atomic<bool> stopped_{false}, paused_{false}, failed_{false}, quit_{false};
  std::atomic<std::uint64_t> finished_{0};
  bool drop_pending_ = false;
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

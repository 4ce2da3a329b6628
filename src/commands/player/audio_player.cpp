#include "commands/player/audio_player.hpp"

#include <cmath>
#include <vector>

namespace velmar::player {

namespace {
// What the device holds ahead of the speaker: a stop or a seek drops it, a volume change and the
// end of a track reach the speaker that much later.
constexpr unsigned kDeviceLatencyUs = 100000;
// The output thread (and the sound server's client thread behind the device) wakes once per
// period: two halves of the buffer, refilled by one chunk that just fits into a half, wake both
// half as often as four quarters would, for a fraction of the CPU while playing; the device still
// holds half its buffer when the thread is woken.
constexpr unsigned kDevicePeriods = 2;
constexpr std::size_t kChunkFrames = 2048;
constexpr auto kSeekWait = std::chrono::seconds(5);
}  // namespace

std::shared_ptr<AudioPlayer> AudioPlayer::open_default() {
  return std::make_shared<AudioPlayer>(alsa::PcmOutput::open_default(
      static_cast<unsigned>(kOutputFormat.rate), static_cast<unsigned>(kOutputFormat.channels), kDeviceLatencyUs, kDevicePeriods));
}

AudioPlayer::AudioPlayer(std::unique_ptr<alsa::PcmOutput> device) : device_(std::move(device)) {
  thread_ = std::thread([this] { run(); });
}

AudioPlayer::~AudioPlayer() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::uint64_t AudioPlayer::append(std::unique_ptr<AudioSource> source) {
  std::uint64_t finished;
  {
    std::lock_guard lock(mutex_);
    // The output thread never holds a source across this lock in a way that could sound after
    // a stop: a chunk of a source that left the queue is thrown away, so no wait is needed here.
    stopped_ = false;
    if (failed_) return finished_;
    queue_.push_back(std::shared_ptr<AudioSource>(std::move(source)));
    finished = finished_;
  }
  wake_.notify_all();
  return finished;
}

std::size_t AudioPlayer::length() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void AudioPlayer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    if (!queue_.empty()) drop_pending_ = true;
    queue_.clear();
  }
  wake_.notify_all();
}

void AudioPlayer::set_paused(bool paused) {
  {
    std::lock_guard lock(mutex_);
    paused_ = paused;
  }
  wake_.notify_all();
}

void AudioPlayer::set_volume(float factor) {
  std::lock_guard lock(volume_mutex_);
  volume_ = factor;
}

float AudioPlayer::volume() const {
  std::lock_guard lock(volume_mutex_);
  return volume_;
}

void AudioPlayer::set_on_finished(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  on_finished_ = std::move(callback);
}

AudioPlayer::SeekOutcome AudioPlayer::seek(Duration offset) {
  std::unique_lock lock(mutex_);
  if (queue_.empty() || failed_) return {};
  std::uint64_t serial = ++seek_serial_;
  seek_request_ = SeekRequest{offset, serial, queue_.front()};
  wake_.notify_all();
  if (!seek_done_.wait_for(lock, kSeekWait, [&] { return seek_applied_ >= serial || failed_; }))
    return {true, std::string("the output did not answer in time")};
  if (failed_) return {true, std::string("the output device failed")};
  return seek_outcome_;
}

void AudioPlayer::run() {
  std::vector<float> samples(kChunkFrames * static_cast<std::size_t>(kOutputFormat.channels));
  std::vector<std::int16_t> pcm(samples.size());
  bool device_paused = false;
  std::unique_lock lock(mutex_);
  while (!quit_) {
    wake_.wait(lock, [&] {
      return quit_ || seek_request_ || drop_pending_ || paused_ != device_paused || (!queue_.empty() && !paused_);
    });
    if (quit_) break;
    if (drop_pending_) {
      drop_pending_ = false;
      device_->drop();
      device_paused = false;
    }
    if (seek_request_) {
      auto request = std::move(*seek_request_);
      seek_request_.reset();
      seek_outcome_ = {};
      if (!queue_.empty() && queue_.front() == request.source) {
        auto source = queue_.front();
        lock.unlock();
        bool ok = source->seek(request.offset);
        if (ok) device_->drop();
        lock.lock();
        if (!ok) seek_outcome_.error = "the source cannot move to that position";
        device_paused = false;
      } else {
        seek_outcome_.applied = false;
      }
      seek_applied_ = request.serial;
      seek_done_.notify_all();
      continue;
    }
    if (paused_ != device_paused) {
      device_paused = paused_;
      device_->set_paused(device_paused);
      continue;
    }
    if (queue_.empty() || paused_) continue;

    auto source = queue_.front();
    lock.unlock();
    std::size_t frames = source->read(samples.data(), kChunkFrames);
    lock.lock();
    if (queue_.empty() || queue_.front() != source) continue;  // stopped or replaced meanwhile
    if (frames == 0) {
      if (queue_.size() == 1) {
        // Nothing follows: let the device play out before the source counts as ended.
        lock.unlock();
        device_->drain();
        lock.lock();
        if (queue_.empty() || queue_.front() != source) continue;
      }
      queue_.pop_front();
      ++finished_;
      auto callback = on_finished_;
      if (callback) {
        lock.unlock();
        callback();
        lock.lock();
      }
      continue;
    }
    float factor;
    {
      std::lock_guard vlock(volume_mutex_);
      factor = volume_;
    }
    lock.unlock();
    const std::size_t n = frames * static_cast<std::size_t>(kOutputFormat.channels);
    for (std::size_t i = 0; i < n; ++i) {
      // Clip rather than wrap: loud gains saturate.
      float v = samples[i] * factor * 32768.0f;
      v = v > 32767.0f ? 32767.0f : (v < -32768.0f ? -32768.0f : v);
      pcm[i] = static_cast<std::int16_t>(std::lrintf(v));
    }
    bool ok = device_->write(pcm.data(), frames);
    lock.lock();
    if (!ok) {
      failed_ = true;
      queue_.clear();
      seek_done_.notify_all();
    }
  }
}

}  // namespace velmar::player

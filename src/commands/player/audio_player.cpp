#include "commands/player/audio_player.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "commands/player/sample_convert.hpp"

namespace velmar::player {

namespace {
using SteadyClock = std::chrono::steady_clock;

// What the device holds ahead of the speaker, in four parts (as aplay takes it): the output thread
// (and the sound server's client thread behind the device) wakes once a part is free, eight times
// a second, and the device still holds three parts then. A pause holds the device, a stop or a
// seek throws the buffer away and a volume change replays it, so none of them waits for it to
// play out; a source counts as ended once its last frame has sounded.
constexpr unsigned kDeviceLatencyUs = 500000;
constexpr unsigned kDevicePeriods = 4;
constexpr auto kSeekWait = std::chrono::seconds(5);
// A volume change replays what the device holds only when it holds more than this; less plays
// out about as soon.
constexpr long kReplayAboveFrames = 2205;  // 50 ms
// After a volume change the device is kept shallow for a while, so that the next changes (a held
// volume key, a slider dragged) are heard through new samples alone, without throwing anything
// away: it is filled up to kShallowFrames whenever it holds less than kShallowLowFrames.
constexpr auto kShallowFor = std::chrono::seconds(2);
constexpr long kShallowFrames = 4410;     // 100 ms
constexpr long kShallowLowFrames = 2646;  // 60 ms
}  // namespace

std::shared_ptr<AudioPlayer> AudioPlayer::open_default() {
  return std::make_shared<AudioPlayer>(alsa::PcmOutput::open_default(
      static_cast<unsigned>(kOutputFormat.rate), static_cast<unsigned>(kOutputFormat.channels), kDeviceLatencyUs, kDevicePeriods));
}

AudioPlayer::AudioPlayer(std::unique_ptr<alsa::PcmOutput> device) : device_(std::move(device)) {
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  const std::size_t channels = static_cast<std::size_t>(kOutputFormat.channels);
  // The device's buffer and what the sound server reports on top of it.
  history_.resize(2 * device_->buffer_frames() * channels);
  pcm_.resize(device_->buffer_frames() * channels);
  thread_ = std::thread([this] { run(); });
}

AudioPlayer::~AudioPlayer() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake();
  if (thread_.joinable()) thread_.join();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void AudioPlayer::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
}

std::uint64_t AudioPlayer::heard_locked(SteadyClock::time_point now) const {
  std::uint64_t heard = heard_;
  if (sounding_ && now > heard_at_) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - heard_at_).count();
    heard += static_cast<std::uint64_t>(ns) * static_cast<std::uint64_t>(kOutputFormat.rate) / 1000000000u;
  }
  return std::min(heard, written_);
}

std::size_t AudioPlayer::settle_ends_locked() const {
  const std::uint64_t heard = heard_locked(SteadyClock::now());
  std::size_t n = 0;
  while (!unheard_ends_.empty() && unheard_ends_.front() <= heard) {
    unheard_ends_.pop_front();
    ++finished_;
    ++n;
  }
  return n;
}

std::uint64_t AudioPlayer::finished_count() const {
  std::lock_guard lock(mutex_);
  // Settled here too, so that a later, more exact look at the device never takes one back.
  settle_ends_locked();
  return finished_;
}

std::uint64_t AudioPlayer::append(std::unique_ptr<AudioSource> source) {
  std::uint64_t finished;
  {
    std::lock_guard lock(mutex_);
    // The output thread never holds a source across this lock in a way that could sound after
    // a stop: a chunk of a source that left the queue is thrown away, so no wait is needed here.
    stopped_ = false;
    if (failed_) return finished_;
    settle_ends_locked();
    queue_.push_back(std::shared_ptr<AudioSource>(std::move(source)));
    finished = finished_;
  }
  wake();
  return finished;
}

std::size_t AudioPlayer::length() const {
  std::lock_guard lock(mutex_);
  settle_ends_locked();
  return queue_.size() + unheard_ends_.size();
}

void AudioPlayer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    if (!queue_.empty() || !unheard_ends_.empty()) drop_pending_ = true;
    queue_.clear();
    // What was still sounding of a source that ended is thrown away with the rest: stopped, not finished.
    unheard_ends_.clear();
  }
  wake();
}

void AudioPlayer::set_paused(bool paused) {
  {
    std::lock_guard lock(mutex_);
    paused_ = paused;
  }
  wake();
}

void AudioPlayer::set_volume(float factor) {
  {
    std::lock_guard lock(volume_mutex_);
    if (volume_ == factor) return;
    volume_ = factor;
  }
  {
    std::lock_guard lock(mutex_);
    volume_changed_ = true;
  }
  wake();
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
  // The track before is still sounding its last moments: the seek was meant for it, and it is over.
  settle_ends_locked();
  if (!unheard_ends_.empty()) return {false, std::nullopt};
  std::uint64_t serial = ++seek_serial_;
  seek_request_ = SeekRequest{offset, serial, queue_.front()};
  lock.unlock();
  wake();
  lock.lock();
  if (!seek_done_.wait_for(lock, kSeekWait, [&] { return seek_applied_ >= serial || failed_; }))
    return {true, std::string("the output did not answer in time")};
  if (failed_) return {true, std::string("the output device failed")};
  return seek_outcome_;
}

void AudioPlayer::remember(const float* samples, std::size_t frames) {
  const std::size_t ch = static_cast<std::size_t>(kOutputFormat.channels);
  const std::size_t capacity = history_.size() / ch;
  if (frames > capacity) {
    samples += (frames - capacity) * ch;
    frames = capacity;
  }
  while (frames > 0) {
    std::size_t k = std::min(frames, capacity - history_pos_);
    std::memcpy(history_.data() + history_pos_ * ch, samples, k * ch * sizeof(float));
    history_pos_ = (history_pos_ + k) % capacity;
    samples += k * ch;
    frames -= k;
    history_frames_ = std::min(capacity, history_frames_ + k);
  }
}

void AudioPlayer::look_at_device(bool running) {
  long queued = running ? device_->queued() : 0;
  auto now = SteadyClock::now();
  // What was taken back from the device and waits to be written again has not sounded either.
  const std::uint64_t ahead = static_cast<std::uint64_t>(queued) + backlog_;
  std::lock_guard lock(mutex_);
  heard_ = written_ > ahead ? written_ - ahead : 0;
  heard_at_ = now;
  sounding_ = running;
}

bool AudioPlayer::write_frames(const float* samples, std::size_t frames, float factor) {
  const std::size_t ch = static_cast<std::size_t>(kOutputFormat.channels);
  while (frames > 0) {
    const std::size_t k = std::min(frames, pcm_.size() / ch);
    to_pcm16(samples, pcm_.data(), k * ch, factor);
    std::size_t done = 0;
    while (done < k) {
      long n = device_->write_some(pcm_.data() + done * ch, k - done);
      if (n < 0) return false;
      if (n == 0) {
        // No room: the device is ahead of what it asked for; wait for it (a wake-up only cuts the
        // wait short, what is left of this chunk still goes out).
        if (device_->wait(-1, 1000) == alsa::PcmOutput::Ready::failed) return false;
        continue;
      }
      done += static_cast<std::size_t>(n);
    }
    samples += k * ch;
    frames -= k;
  }
  return true;
}

void AudioPlayer::requeue(long dropped) {
  if (dropped <= 0) return;
  backlog_ = std::min(history_frames_, backlog_ + static_cast<std::size_t>(dropped));
}

bool AudioPlayer::write_backlog(float factor, std::size_t most) {
  const std::size_t ch = static_cast<std::size_t>(kOutputFormat.channels);
  const std::size_t capacity = history_.size() / ch;
  std::size_t frames = std::min(backlog_, most);
  std::size_t start = (history_pos_ + capacity - backlog_) % capacity;
  std::size_t first = std::min(frames, capacity - start);
  if (!write_frames(history_.data() + start * ch, first, factor)) return false;
  if (!write_frames(history_.data(), frames - first, factor)) return false;
  backlog_ -= frames;
  return true;
}

void AudioPlayer::fail_locked() {
  failed_ = true;
  queue_.clear();
  unheard_ends_.clear();
  seek_done_.notify_all();
}

void AudioPlayer::run() {
  const std::size_t ch = static_cast<std::size_t>(kOutputFormat.channels);
  const std::size_t period = device_->period_frames();
  std::vector<float> samples(device_->buffer_frames() * ch);
  bool device_paused = false;
  bool running = false;  // the device holds frames that play
  long held_frames = 0;  // what the device held when it was paused
  auto drain_wakes = [this] {
    std::uint64_t n;
    [[maybe_unused]] auto r = ::read(wake_fd_, &n, sizeof n);
  };
  // Sources whose last frame has sounded count as finished; the callback runs without the lock.
  auto settle = [&](std::unique_lock<std::mutex>& lock, bool force_callback = false) {
    std::function<void()> callback;
    if (settle_ends_locked() > 0 || force_callback) callback = on_finished_;
    if (callback) {
      lock.unlock();
      callback();
      lock.lock();
    }
  };
  auto work_waiting = [&] {
    return quit_ || seek_request_ || drop_pending_ || paused_ != device_paused || volume_changed_ ||
           (!queue_.empty() && !paused_);
  };
  std::unique_lock lock(mutex_);
  while (!quit_) {
    if (!work_waiting()) {
      // Nothing to do until a command comes. Wake-ups are drained only after the wait, so one
      // that came after the look above is never lost.
      lock.unlock();
      pollfd fd{wake_fd_, POLLIN, 0};
      ::poll(&fd, 1, -1);
      drain_wakes();
      lock.lock();
      continue;
    }
    if (quit_) break;
    if (drop_pending_) {
      drop_pending_ = false;
      lock.unlock();
      device_->drop();
      look_at_device(false);
      lock.lock();
      device_paused = false;
      running = false;
      held_frames = 0;
      history_frames_ = 0;
      backlog_ = 0;
      continue;
    }
    if (seek_request_) {
      auto request = std::move(*seek_request_);
      seek_request_.reset();
      seek_outcome_ = {};
      if (!queue_.empty() && queue_.front() == request.source) {
        auto source = queue_.front();
        lock.unlock();
        bool ok = source->seek(request.offset);
        if (ok) {
          backlog_ = 0;
          history_frames_ = 0;
          device_->drop();
          look_at_device(false);
        }
        lock.lock();
        if (ok) {
          running = false;
        } else {
          seek_outcome_.error = "the source cannot move to that position";
        }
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
      const bool pausing = device_paused, was_running = running;
      lock.unlock();
      long queued = pausing && was_running ? device_->queued() : 0;
      held_frames = queued;
      bool held = device_->set_paused(pausing);
      look_at_device(was_running && !pausing && held);
      lock.lock();
      if (!held) {
        // The device cannot hold what it has: it was thrown away, and plays again on resume.
        running = false;
        requeue(queued);
      }
      continue;
    }
    if (volume_changed_) {
      volume_changed_ = false;
      // A run of changes follows the first one through new samples: the device stays shallow.
      const bool settling = SteadyClock::now() < shallow_until_;
      shallow_until_ = SteadyClock::now() + kShallowFor;
      if (!running) continue;
      if (device_paused) {
        // What the device holds would sound at the old volume on resume: throw it away now, and
        // play it again at the new volume then.
        if (held_frames > kReplayAboveFrames) {
          lock.unlock();
          device_->drop();
          lock.lock();
          running = false;
          requeue(held_frames);
          held_frames = 0;
        }
        continue;
      }
      if (settling) continue;
      lock.unlock();
      // The first change after a calm spell: take back what the deep device holds, so it is
      // written again at the new volume, a shallow part at a time.
      long queued = device_->queued();
      if (queued > kReplayAboveFrames) {
        device_->drop();
        requeue(queued);
      }
      const bool still = queued <= kReplayAboveFrames;
      look_at_device(still);
      lock.lock();
      running = still;
      continue;
    }
    if (queue_.empty() || paused_) continue;

    auto source = queue_.front();
    lock.unlock();
    long room = device_->room();
    if (room < 0) {
      lock.lock();
      fail_locked();
      continue;
    }
    std::size_t want = static_cast<std::size_t>(room);
    if (SteadyClock::now() < shallow_until_) {
      long queued = running ? device_->queued() : 0;
      if (queued >= kShallowLowFrames) {
        // Shallow: sleep until the device runs low (the device's own wake-up comes only when a
        // whole part is free, far below this), or a command comes.
        const int ms = static_cast<int>((queued - kShallowLowFrames) * 1000 / kOutputFormat.rate + 1);
        pollfd fd{wake_fd_, POLLIN, 0};
        if (::poll(&fd, 1, std::min(ms, 100)) > 0) drain_wakes();
        look_at_device(running);
        lock.lock();
        settle(lock);
        continue;
      }
      want = std::min(want, static_cast<std::size_t>(kShallowFrames - queued));
    } else if (static_cast<std::size_t>(room) < period) {
      // Wait until a part of the buffer is free, or a command comes.
      auto ready = device_->wait(wake_fd_, 1000);
      if (ready == alsa::PcmOutput::Ready::woken) drain_wakes();
      look_at_device(running);
      lock.lock();
      if (ready == alsa::PcmOutput::Ready::failed) fail_locked();
      settle(lock);
      continue;
    }
    want = std::min(want, samples.size() / ch);
    if (backlog_ > 0) {
      // What a volume change or a pause took back from the device goes out again first.
      const float factor = volume();
      bool ok = write_backlog(factor, want);
      look_at_device(ok);
      lock.lock();
      running = ok;
      if (!ok) fail_locked();
      settle(lock);
      continue;
    }
    std::size_t frames = source->read(samples.data(), want);
    lock.lock();
    if (queue_.empty() || queue_.front() != source) continue;  // stopped or replaced meanwhile
    if (frames == 0) {
      if (queue_.size() > 1) {
        // The next source follows at once; this one ends when its last frame has sounded.
        queue_.pop_front();
        unheard_ends_.push_back(written_);
        continue;
      }
      // Nothing follows: let the device play out before the source counts as ended. A command
      // (a stop, a pause, a volume change, another source) cuts the wait short and is taken at the top.
      bool interrupted = false;
      if (running) {
        lock.unlock();
        const auto now = SteadyClock::now();
        const auto give_up = now + std::chrono::milliseconds(kDeviceLatencyUs / 1000 * 2);
        // A sound server can go on reporting a delay after the last frame has played: what the
        // device held now has sounded once that much time has passed.
        const auto sounded_by =
            now + std::chrono::microseconds(std::max(0L, device_->queued()) * 1000000L / kOutputFormat.rate);
        bool by_clock = false;
        for (;;) {
          long queued = device_->queued();
          if (queued <= 0 || SteadyClock::now() > give_up) break;
          if (SteadyClock::now() >= sounded_by) {
            by_clock = true;
            break;
          }
          pollfd fd{wake_fd_, POLLIN, 0};
          const int ms = static_cast<int>(std::min<long>(100, queued * 1000 / kOutputFormat.rate + 1));
          if (::poll(&fd, 1, ms) > 0) {
            drain_wakes();
            std::lock_guard check(mutex_);
            if (quit_ || drop_pending_ || seek_request_ || paused_ || volume_changed_ || queue_.size() > 1 ||
                queue_.empty() || queue_.front() != source) {
              interrupted = true;
              break;
            }
          }
        }
        // Played out by the clock, the stream is set up afresh as a drain would leave it; the
        // drain itself would wait for the server's stale delay.
        if (!interrupted) by_clock ? device_->drop() : device_->drain();
        look_at_device(interrupted);
        lock.lock();
      }
      if (interrupted) continue;
      running = false;
      if (queue_.empty() || queue_.front() != source) continue;
      heard_ = written_;
      queue_.pop_front();
      ++finished_;
      history_frames_ = 0;
      settle(lock, true);
      continue;
    }
    const float factor = volume();
    written_ += frames;
    lock.unlock();
    remember(samples.data(), frames);
    bool ok = write_frames(samples.data(), frames, factor);
    look_at_device(ok);
    lock.lock();
    running = ok;
    if (!ok) fail_locked();
    settle(lock);
  }
}

}  // namespace velmar::player

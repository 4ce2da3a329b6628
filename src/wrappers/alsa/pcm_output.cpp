/*
 * Drives one ALSA playback stream in non-blocking mode. After open_default, the owner alternates
 * between wait(), which sleeps in poll until the device or the wake-up descriptor is ready, and
 * write_some(), which hands over what fits. room() and write_some() repair underruns through
 * recover() and give up after three tries. paused_ ties the calls together: a write or a drain
 * first ends a pause, and drop() clears it.
 */
#include "wrappers/alsa/pcm_output.hpp"

#include <alsa/asoundlib.h>
#include <poll.h>

#include <cerrno>
#include <vector>

namespace velmar::alsa {

namespace {

snd_pcm_t* as_pcm(void* p) { return static_cast<snd_pcm_t*>(p); }

// ALSA prints its own complaints on stderr; keep them out of the program's output.
void quiet_error_handler(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

std::unique_ptr<PcmOutput> PcmOutput::open_default(unsigned rate, unsigned channels, unsigned latency_us,
                                                   unsigned periods) {
  snd_lib_error_set_handler(quiet_error_handler);
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0 || !pcm)
    throw OutputOpenError("Could not find any output device");
  std::unique_ptr<PcmOutput> out(new PcmOutput());
  // From here the object owns the handle, so every throw below closes the device through the
  // destructor.
  out->pcm_ = pcm;
  // The typed deleter is needed because the pointer itself is void and could not destroy the
  // vector.
  out->poll_fds_ = std::shared_ptr<void>(new std::vector<pollfd>(), [](void* v) { delete static_cast<std::vector<pollfd>*>(v); });
  out->rate_ = rate;
  out->channels_ = channels;

  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  if (snd_pcm_hw_params_any(pcm, hw) < 0) throw OutputOpenError("Failed to get the config for the given device");
  if (snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
      snd_pcm_hw_params_set_channels(pcm, hw, channels) < 0)
    throw OutputOpenError("Could not list supported configs for the device. Maybe its disconnected?");
  if (snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE) < 0)
    throw OutputOpenError("The sample format S16_LE is not supported by the device.");
  // ALSA writes the rate it chose into r. Nothing here resamples, so only an exact match is
  // accepted: 44100 answered with 48000 is refused, as the sound would run too fast.
  unsigned r = rate;
  if (snd_pcm_hw_params_set_rate_near(pcm, hw, &r, nullptr) < 0 || r != rate)
    throw OutputOpenError("Error opening the stream with the OS");
  // Fix the number of parts first: the sound server's plugin wants at least three, and the
  // buffer time then decides how large each is.
  unsigned min_periods = 0;
  int dir = 0;
  // The device's minimum wins over a smaller request: 2 periods asked with a minimum of 3 become
  // 3.
  if (snd_pcm_hw_params_get_periods_min(hw, &min_periods, &dir) == 0 && min_periods > periods) periods = min_periods;
  unsigned p = periods;
  snd_pcm_hw_params_set_periods_near(pcm, hw, &p, nullptr);
  unsigned buffer_us = latency_us;
  // For example, 100000 microseconds at 44100 Hz are 4410 frames, or 1470 in each of 3 periods.
  // The device may settle on nearby values, so the real sizes are read back once the configuration
  // is installed.
  snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer_us, nullptr);
  if (snd_pcm_hw_params(pcm, hw) < 0) throw OutputOpenError("Error opening the stream with the OS");
  out->can_pause_ = snd_pcm_hw_params_can_pause(hw) == 1;
  snd_pcm_uframes_t buffer = 0, period = 0;
  snd_pcm_get_params(pcm, &buffer, &period);
  out->buffer_frames_ = buffer;
  // A reported period of 0 falls back to the whole buffer.
  out->period_frames_ = period ? period : buffer;
  if (snd_pcm_prepare(pcm) < 0) throw OutputOpenError("Could not start playing the stream");
  return out;
}

PcmOutput::~PcmOutput() {
  if (pcm_) {
    // Dropping discards what is still buffered, so destruction does not wait for it to play.
    snd_pcm_drop(as_pcm(pcm_));
    snd_pcm_close(as_pcm(pcm_));
  }
}

bool PcmOutput::recover(long error) {
  // These are an underrun, a suspended device and an interrupted call, the errors snd_pcm_recover
  // can handle. After an underrun the stream is only prepared, and new frames have to start it
  // again.
  if (error == -EPIPE || error == -ESTRPIPE || error == -EINTR)
    return snd_pcm_recover(as_pcm(pcm_), static_cast<int>(error), 1) == 0;
  return false;
}

long PcmOutput::room() {
  for (int tries = 0; tries < 3; ++tries) {
    snd_pcm_sframes_t n = snd_pcm_avail_update(as_pcm(pcm_));
    if (n >= 0) return static_cast<long>(n);
    if (!recover(n)) return -1;
  }
  return -1;
}

PcmOutput::Ready PcmOutput::wait(int wake_fd, int timeout_ms) {
  auto* pcm = as_pcm(pcm_);
  int count = snd_pcm_poll_descriptors_count(pcm);
  if (count < 0) return Ready::failed;
  // Kept between waits: no allocation per period.
  auto& fds = *static_cast<std::vector<pollfd>*>(poll_fds_.get());
  fds.resize(static_cast<std::size_t>(count) + 1);
  // Slot 0 is the wake-up and the device's descriptors follow. poll ignores a negative descriptor,
  // so a wake_fd of -1 turns the wake-up off.
  fds[0] = {wake_fd, POLLIN, 0};
  if (snd_pcm_poll_descriptors(pcm, fds.data() + 1, static_cast<unsigned>(count)) < 0) return Ready::failed;
  int rc = ::poll(fds.data(), fds.size(), timeout_ms);
  // A signal counts as a timeout, so that answer can come before timeout_ms has passed.
  if (rc < 0) return errno == EINTR ? Ready::timeout : Ready::failed;
  // The wake-up is tested first and wins when both are ready; the device is still ready at the
  // next wait.
  if (wake_fd >= 0 && (fds[0].revents & POLLIN)) return Ready::woken;
  if (rc == 0) return Ready::timeout;
  unsigned short revents = 0;
  // ALSA plugins may signal through descriptors whose raw events mean something else, so ALSA has
  // to translate them.
  if (snd_pcm_poll_descriptors_revents(pcm, fds.data() + 1, static_cast<unsigned>(count), &revents) < 0)
    return Ready::failed;
  if (revents & (POLLERR | POLLNVAL)) {
    // An underrun shows as an error on the descriptors; room() recovers from it.
    return room() < 0 ? Ready::failed : Ready::device;
  }
  // Also reached when the translated events are empty, so the caller must accept a following write
  // that takes 0 frames.
  return Ready::device;
}

long PcmOutput::write_some(const std::int16_t* frames, std::size_t count) {
  if (paused_) set_paused(false);
  for (int tries = 0; tries < 3; ++tries) {
    // count is in frames, not samples: 1024 stereo frames read 2048 values.
    snd_pcm_sframes_t n = snd_pcm_writei(as_pcm(pcm_), frames, count);
    if (n >= 0) return static_cast<long>(n);
    // A full buffer is not a failure; the caller waits and offers the frames again.
    if (n == -EAGAIN) return 0;
    if (!recover(n)) return -1;
  }
  return -1;
}

long PcmOutput::queued() {
  snd_pcm_sframes_t d = 0;
  if (snd_pcm_delay(as_pcm(pcm_), &d) < 0 || d < 0) return 0;
  return static_cast<long>(d);
}

bool PcmOutput::set_paused(bool paused) {
  if (paused == paused_) return true;
  auto* pcm = as_pcm(pcm_);
  // ALSA can pause only a running stream and resume only a paused one; any other state takes the
  // path below.
  if (can_pause_ && snd_pcm_state(pcm) == (paused ? SND_PCM_STATE_RUNNING : SND_PCM_STATE_PAUSED)) {
    if (snd_pcm_pause(pcm, paused ? 1 : 0) == 0) {
      paused_ = paused;
      return true;
    }
  }
  paused_ = paused;
  if (!paused) return true;
  // Not running (nothing to hold), or no hardware pause: drop the buffer so the sound stops now;
  // it restarts with the next write.
  bool was_running = snd_pcm_state(pcm) == SND_PCM_STATE_RUNNING;
  // Dropping leaves the stream unable to take frames until it is prepared again.
  snd_pcm_drop(pcm);
  snd_pcm_prepare(pcm);
  // False tells the caller that a running stream lost its buffered frames.
  return !was_running;
}

void PcmOutput::drop() {
  auto* pcm = as_pcm(pcm_);
  snd_pcm_drop(pcm);
  snd_pcm_prepare(pcm);
  paused_ = false;
}

void PcmOutput::drain() {
  auto* pcm = as_pcm(pcm_);
  if (paused_) set_paused(false);
  // In non-blocking mode the drain would return at once, so the stream blocks until the buffer has
  // played. The mode is then restored, because write_some() relies on it to return early.
  snd_pcm_nonblock(pcm, 0);
  snd_pcm_drain(pcm);
  snd_pcm_nonblock(pcm, 1);
  snd_pcm_prepare(pcm);
}

}  // namespace velmar::alsa

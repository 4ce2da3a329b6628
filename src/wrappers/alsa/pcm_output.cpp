#include "wrappers/alsa/pcm_output.hpp"

#include <alsa/asoundlib.h>

#include <cerrno>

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
  if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0 || !pcm)
    throw OutputOpenError("Could not find any output device");
  std::unique_ptr<PcmOutput> out(new PcmOutput());
  out->pcm_ = pcm;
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
  unsigned r = rate;
  if (snd_pcm_hw_params_set_rate_near(pcm, hw, &r, nullptr) < 0 || r != rate)
    throw OutputOpenError("Error opening the stream with the OS");
  unsigned buffer_us = latency_us, period_us = latency_us / (periods ? periods : 1);
  snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer_us, nullptr);
  snd_pcm_hw_params_set_period_time_near(pcm, hw, &period_us, nullptr);
  if (snd_pcm_hw_params(pcm, hw) < 0) throw OutputOpenError("Error opening the stream with the OS");
  out->can_pause_ = snd_pcm_hw_params_can_pause(hw) == 1;
  if (snd_pcm_prepare(pcm) < 0) throw OutputOpenError("Could not start playing the stream");
  return out;
}

PcmOutput::~PcmOutput() {
  if (pcm_) {
    snd_pcm_drop(as_pcm(pcm_));
    snd_pcm_close(as_pcm(pcm_));
  }
}

bool PcmOutput::write(const std::int16_t* frames, std::size_t count) {
  if (paused_) set_paused(false);
  while (count > 0) {
    snd_pcm_sframes_t n = snd_pcm_writei(as_pcm(pcm_), frames, count);
    if (n == -EAGAIN) continue;
    if (n < 0) {
      if (n == -EPIPE || n == -ESTRPIPE || n == -EINTR) {
        if (snd_pcm_recover(as_pcm(pcm_), static_cast<int>(n), 1) < 0) return false;
        continue;
      }
      return false;
    }
    frames += static_cast<std::size_t>(n) * channels_;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

void PcmOutput::set_paused(bool paused) {
  if (paused == paused_) return;
  auto* pcm = as_pcm(pcm_);
  if (can_pause_ && snd_pcm_state(pcm) == (paused ? SND_PCM_STATE_RUNNING : SND_PCM_STATE_PAUSED)) {
    if (snd_pcm_pause(pcm, paused ? 1 : 0) == 0) {
      paused_ = paused;
      return;
    }
  }
  // No hardware pause: drop the buffer so the sound stops now; it restarts with the next write.
  if (paused) {
    snd_pcm_drop(pcm);
    snd_pcm_prepare(pcm);
  }
  paused_ = paused;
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
  snd_pcm_drain(pcm);
  snd_pcm_prepare(pcm);
}

}  // namespace velmar::alsa

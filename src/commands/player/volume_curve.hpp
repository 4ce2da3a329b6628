// The perceptual volume curve and the decibel gain, in 32-bit float like the samples they scale.
#pragma once
#include <algorithm>
#include <cmath>

namespace velmar::player {

// 60 dB range with -30 dB at n = 0.5; below 0.1 a straight ramp to silence.
inline float curve_amplitude(float normalized) {
  float n = std::clamp(normalized, 0.0f, 1.0f);
  float amplitude = std::exp(6.9077554f * n) / 1000.0f;
  if (n < 0.1f) amplitude = (10.0f * n) * amplitude;
  return amplitude;
}

inline float db_gain(float db) { return std::pow(2.0f, (db * 0.05f) * 3.321928f); }

}  // namespace velmar::player

// The vector conversion to 16-bit samples against the plain one (lrintf of the clipped product):
// the capture tests only meet the values their tones give.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "commands/player/sample_convert.hpp"

namespace {

std::int16_t plain(float x, float factor) {
  float v = x * factor * 32768.0f;
  if (std::isnan(v)) return 0;
  v = v > 32767.0f ? 32767.0f : (v < -32768.0f ? -32768.0f : v);
  return static_cast<std::int16_t>(std::lrintf(v));
}

TEST(SampleConvert, MatchesThePlainConversionOnEdgesAndNoise) {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> in = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f / 32768, 1.5f / 32768, 2.5f / 32768, -0.5f / 32768,
                           -1.5f / 32768, 32767.5f / 32768, -32768.5f / 32768, 1.0001f, -1.0001f, inf, -inf,
                           std::numeric_limits<float>::quiet_NaN(), 1e-30f, 3.0f, -3.0f};
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> noise(-1.2f, 1.2f);
  for (int i = 0; i < 10001; ++i) in.push_back(noise(rng));  // a length no multiple of the vector width
  for (float factor : {1.0000001f, 1.0f, 0.5f, 0.15f, 1.5f, 99.99999f, 0.0f}) {
    std::vector<std::int16_t> got(in.size());
    velmar::player::to_pcm16(in.data(), got.data(), in.size(), factor);
    for (std::size_t i = 0; i < in.size(); ++i)
      ASSERT_EQ(got[i], plain(in[i], factor)) << "sample " << in[i] << " at factor " << factor << " (index " << i << ")";
  }
}

}  // namespace

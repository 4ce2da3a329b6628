#include "commands/player/sample_convert.hpp"

namespace velmar::player {

namespace {

// Adding and taking away 1.5 × 2^23 rounds a float of magnitude below 2^22 to the nearest
// integer, halves to even: the same as lrintf in the default rounding mode, without a call.
constexpr float kRound = 12582912.0f;

inline std::int16_t convert(float x, float factor) {
  float v = x * factor * 32768.0f;
  v = v > 32767.0f ? 32767.0f : (v < -32768.0f ? -32768.0f : v);
  v = (v + kRound) - kRound;
  return static_cast<std::int16_t>(static_cast<std::int32_t>(v));
}

}  // namespace

void to_pcm16(const float* in, std::int16_t* out, std::size_t count, float factor) {
  std::size_t i = 0;
  // Blocks of a fixed length, so that the compiler's cheap vectoriser takes them whole.
  constexpr std::size_t kBlock = 16;
  for (; i + kBlock <= count; i += kBlock)
    for (std::size_t j = 0; j < kBlock; ++j) out[i + j] = convert(in[i + j], factor);
  for (; i < count; ++i) out[i] = convert(in[i], factor);
}

}  // namespace velmar::player

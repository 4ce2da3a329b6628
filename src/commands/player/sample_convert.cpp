#include "commands/player/sample_convert.hpp"

#include <emmintrin.h>

#include <cmath>

namespace velmar::player {

namespace {

inline std::int16_t convert(float x, float factor) {
  float v = x * factor * 32768.0f;
  if (std::isnan(v)) return 0;
  v = v > 32767.0f ? 32767.0f : (v < -32768.0f ? -32768.0f : v);
  return static_cast<std::int16_t>(std::lrintf(v));
}

}  // namespace

void to_pcm16(const float* in, std::int16_t* out, std::size_t count, float factor) {
  // Eight samples at a time in SSE2 (every x86-64 has it): the same products in the same order,
  // clipped, and rounded by the processor's default mode, halves to even, as lrintf rounds.
  const __m128 f = _mm_set1_ps(factor), scale = _mm_set1_ps(32768.0f);
  const __m128 lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f);
  auto four = [&](const float* p) {
    __m128 v = _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(p), f), scale);
    v = _mm_and_ps(v, _mm_cmpord_ps(v, v));  // a NaN sounds as silence
    return _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(v, lo), hi));
  };
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(four(in + i), four(in + i + 4)));
  for (; i < count; ++i) out[i] = convert(in[i], factor);
}

}  // namespace velmar::player

// Float samples to the device's signed 16-bit ones, at a volume factor, in one vector pass.
#pragma once
#include <cstddef>
#include <cstdint>

namespace velmar::player {

// out[i] = x × factor × 32768, rounded to the nearest (halves to even, as lrintf does) and
// clipped rather than wrapped: loud gains saturate.
void to_pcm16(const float* in, std::int16_t* out, std::size_t count, float factor);

}  // namespace velmar::player

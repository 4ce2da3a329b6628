// Limits that an environment variable may replace (tests, slow networks, unusual set-ups).
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdlib>

namespace velmar::fw {

// The variable's value, or fallback when it is unset or not a whole number from 1 to most.
inline std::uint64_t env_whole(const char* name, std::uint64_t fallback, std::uint64_t most) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (*end != '\0' || v == 0 || v > most) return fallback;
  return v;
}

// A time limit in milliseconds, from 1 ms to a day.
inline std::chrono::milliseconds env_millis(const char* name, std::chrono::milliseconds fallback) {
  return std::chrono::milliseconds(
      env_whole(name, static_cast<std::uint64_t>(fallback.count()), 86400000ull));
}

}  // namespace velmar::fw

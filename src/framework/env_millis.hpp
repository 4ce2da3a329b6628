// A time limit that an environment variable may replace (tests and slow networks).
#pragma once
#include <chrono>
#include <cstdlib>

namespace velmar::fw {

// The variable's value in milliseconds, or fallback when it is unset or not a whole number from 1
// to 86,400,000 (a day).
inline std::chrono::milliseconds env_millis(const char* name, std::chrono::milliseconds fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (*end != '\0' || v == 0 || v > 86400000ull) return fallback;
  return std::chrono::milliseconds(v);
}

}  // namespace velmar::fw

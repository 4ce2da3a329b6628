// The temporary name beside a file that is being written whole and then renamed over it.
#pragma once
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

namespace velmar::fw::gui {

// Unique per write within the process and across processes, so that writes of the same file at
// the same time never share (and never remove) each other's temporary file.
inline std::filesystem::path temporary_sibling(const std::filesystem::path& target) {
  static std::atomic<unsigned long> serial{0};
  std::filesystem::path tmp = target;
  tmp += ".velmar-part-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
  return tmp;
}

}  // namespace velmar::fw::gui

// An operating-system error as the interface is shown it: "Address already in use (os error 98)".
#pragma once
#include <cstring>
#include <string>

namespace velmar::fw {

inline std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace velmar::fw

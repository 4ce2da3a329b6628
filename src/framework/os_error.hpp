// An operating-system error as the interface is shown it: "Address already in use (os error 98)".
// The one helper for that text: by errno, or by the error code of a socket call.
#pragma once
#include <boost/system/error_code.hpp>
#include <cstring>
#include <string>

namespace velmar::fw {

inline std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

inline std::string os_error_text(const boost::system::error_code& ec) { return os_error_text(ec.value()); }

}  // namespace velmar::fw

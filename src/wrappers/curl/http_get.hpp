// A blocking whole-body HTTP GET over libcurl: TLS verified against the system's trust store,
// a connection timeout, an optional stall timeout, and a flag that cancels the transfer.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmar::curl {

struct HttpGetOptions {
  std::chrono::milliseconds connect_timeout{10000};
  // Abort when no byte arrives for this long (0: wait forever).
  std::chrono::milliseconds stall_timeout{0};
  // Abort when the body grows past this many bytes (0: no bound).
  std::uint64_t max_body_bytes = 0;
  long max_redirects = 10;
  const std::atomic<bool>* cancel = nullptr;
};

struct HttpGetResult {
  enum class Outcome {
    Ok,            // a response arrived and its body was read whole
    NoResponse,    // the request failed before a status line arrived
    BodyFailed,    // a status arrived but reading the body failed
  };
  Outcome outcome = Outcome::NoResponse;
  int status = 0;
  std::vector<std::uint8_t> body;
  std::string error;  // libcurl's description when outcome is not Ok
};

HttpGetResult http_get(const std::string& url, const HttpGetOptions& options = {});

// "404 Not Found"; a code without a standard phrase gives "<code> <unknown status code>".
std::string status_text(int status);

}  // namespace velmar::curl

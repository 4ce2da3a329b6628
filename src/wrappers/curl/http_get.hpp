// A blocking whole-body HTTP GET over libcurl: TLS verified against the system's trust store,
// a connection timeout, optional stall and total timeouts, an optional bound on the body's size,
// and a flag that cancels the transfer.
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
  // Abort when the whole transfer takes longer than this (0: no bound).
  std::chrono::milliseconds total_timeout{0};
  // Refuse a body that announces more than this many bytes, and abort one that grows past it
  // (0: no bound). The buffer never grows beyond it.
  std::uint64_t max_body_bytes = 0;
  long max_redirects = 10;
  const std::atomic<bool>* cancel = nullptr;
};

struct HttpGetResult {
  enum class Outcome {
    Ok,            // a response arrived and its body was read whole
    NoResponse,    // the request failed before a status line arrived
    BodyFailed,    // a status arrived but reading the body failed
    TooLarge,      // a status arrived and the body is larger than max_body_bytes
  };
  Outcome outcome = Outcome::NoResponse;
  int status = 0;
  std::vector<std::uint8_t> body;
  std::string error;  // libcurl's description when outcome is not Ok
};

HttpGetResult http_get(const std::string& url, const HttpGetOptions& options = {});

// "512 MiB" for whole mebibytes, else "<n> bytes".
std::string size_text(std::uint64_t bytes);

// "404 Not Found"; a code without a standard phrase gives "<code> <unknown status code>".
std::string status_text(int status);

}  // namespace velmar::curl

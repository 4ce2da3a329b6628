// A streaming HTTP request over libcurl: any method, header list and body, a connection timeout,
// cancellation, the response head before the body, TLS verified against the system's store.
// Failures come back as texts that name their cause ("connection refused", "timed out",
// "dns error", "unreachable", "invalid args", "Request cancelled").
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmar::curl {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RequestSpec {
  std::string method = "GET";
  std::string url;
  HeaderList headers;
  std::optional<std::vector<std::uint8_t>> body;
  std::chrono::milliseconds connect_timeout{30000};
  const std::atomic<bool>* cancel = nullptr;
  long max_redirects = 10;
};

struct ResponseHead {
  int status = 0;
  std::string url;  // after redirects
  HeaderList headers;
};

struct RequestCallbacks {
  // Called once, before the first body byte (or at the end for an empty body). false aborts.
  std::function<bool(const ResponseHead&)> on_head;
  // Each piece of the body in order. false aborts the transfer.
  std::function<bool(const std::uint8_t*, std::size_t)> on_body;
};

struct RequestOutcome {
  bool ok = false;
  bool head_delivered = false;
  std::string error;
};

// Blocks until the transfer ends.
RequestOutcome perform_request(const RequestSpec& spec, const RequestCallbacks& callbacks);

}  // namespace velmar::curl

// A streaming HTTP request over libcurl: any method, header list and body, a connection timeout,
// a stall timeout, cancellation, holding the body back while its reader is busy, the response
// head before the body, TLS verified against the system's store. Requests of the process share
// one connection cache, so a request to a server answered a moment ago reuses its connection.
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
  // Fail when no byte arrives for this long once connected (0: wait forever). Time the body is
  // held back does not count.
  std::chrono::milliseconds stall_timeout{0};
  const std::atomic<bool>* cancel = nullptr;
  // While true, the body is held back: the transfer pauses until it turns false again.
  const std::atomic<bool>* hold = nullptr;
  // A body held back longer than this ends the transfer as cancelled (0: no bound).
  std::chrono::milliseconds hold_limit{0};
  long max_redirects = 10;
  // How much one read from the socket may take (0: libcurl's default, 16 KiB; at most 512 KiB).
  // A large body goes faster in larger reads; on_body still gets pieces of at most 16 KiB.
  std::size_t receive_buffer = 0;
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

using DoneCallback = std::function<void(const RequestOutcome&)>;

// Blocks until the transfer ends; the callbacks run on the calling thread.
RequestOutcome perform_request(const RequestSpec& spec, const RequestCallbacks& callbacks);

// Starts the transfer on the process's one transfer thread and returns at once. The callbacks
// and on_done run on that thread, so they must be quick; on_done runs once, however it ends.
// The spec's cancel and hold flags are seen within 50 ms, at once after wake_requests().
void start_request(RequestSpec spec, RequestCallbacks callbacks, DoneCallback on_done);
void wake_requests();

}  // namespace velmar::curl

// What the command layer needs of whoever carries calls to and from the interface:
// the GTK web view in the program, a line-based printer in the harness.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/json.hpp"

namespace velmar::fw {

using Bytes = std::vector<std::uint8_t>;

// One answer to one call: a JSON value, or raw bytes (file reads), or a rejection value.
struct Answer {
  bool ok = true;
  Json value;
  std::optional<Bytes> bytes;
};

class Host {
 public:
  virtual ~Host() = default;
  // Runs fn on the main thread after everything posted before it (FIFO, never inline).
  virtual void post_to_main(std::function<void()> fn) = 0;
  virtual bool on_main_thread() const = 0;
  // Main thread only. Events go to every listener of the interface.
  virtual void deliver_event(const std::string& event, const Json& payload) = 0;
  // Main thread only. index counts the channel's messages from 0.
  virtual void deliver_channel(std::uint64_t channel_id, std::uint64_t index, const Json& message) = 0;

  // Callable from any thread.
  void emit(std::string event, Json payload);
};

// Takes exactly one answer, from any thread; the answer reaches the caller on the main thread.
class Responder {
 public:
  using Deliver = std::function<void(Answer)>;  // runs on the main thread
  Responder() = default;
  Responder(Host* host, Deliver deliver);

  void resolve(Json value) { answer(Answer{true, std::move(value), std::nullopt}); }
  void resolve_bytes(Bytes bytes) { answer(Answer{true, nullptr, std::move(bytes)}); }
  void reject(Json value) { answer(Answer{false, std::move(value), std::nullopt}); }
  void answer(Answer a);
  bool answered() const;

 private:
  struct Shared {
    Host* host = nullptr;
    Deliver deliver;
    std::atomic<bool> done{false};
  };
  std::shared_ptr<Shared> shared_;
};

// A progress channel of one call: messages arrive at the page in the order they were sent.
class Channel {
 public:
  Channel(Host* host, std::uint64_t id);
  void send(Json message) const;
  std::uint64_t id() const { return id_; }

 private:
  struct Counter {
    std::atomic<std::uint64_t> next{0};
  };
  Host* host_;
  std::uint64_t id_;
  std::shared_ptr<Counter> counter_;
};

}  // namespace velmar::fw

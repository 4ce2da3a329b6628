/*
 * Moves events, answers and channel messages to the main thread through the host's queue, and
 * reads JSON under a nesting limit. Posted closures keep a raw Host pointer, so the host must
 * outlive them.
 */
#include "framework/host.hpp"

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>

namespace velmar {

Json parse_bounded_json(std::string_view text) {
  Json::parser_callback_t limit = [](int depth, Json::parse_event_t event, Json&) {
    // The outermost bracket has depth 0: 256 nested levels pass and the 257th throws.
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= kMaxJsonNesting)
      throw std::runtime_error("the JSON text nests deeper than " + std::to_string(kMaxJsonNesting) + " levels");
    return true;
  };
  return Json::parse(text, limit);
}

double shortest_double(float value) {
  char buf[64];
  // The float overload writes the fewest digits that identify this float; widening to double first
  // would bring in 0.10000000149011612 for 0.1f.
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  *res.ptr = '\0';
  return std::strtod(buf, nullptr);
}

}  // namespace velmar

namespace velmar::fw {

void Host::emit(std::string event, Json payload) {
  post_to_main([this, event = std::move(event), payload = std::move(payload)] {
    deliver_event(event, payload);
  });
}

Responder::Responder(Host* host, Deliver deliver) : shared_(std::make_shared<Shared>()) {
  shared_->host = host;
  shared_->deliver = std::move(deliver);
}

// A default-constructed Responder has no one to answer and counts as answered.
bool Responder::answered() const { return !shared_ || shared_->done.load(); }

void Responder::answer(Answer a) {
  // The atomic exchange lets one of several racing answers through; later ones are dropped
  // silently.
  if (!shared_ || shared_->done.exchange(true)) return;
  auto shared = shared_;
  if (shared->host->on_main_thread()) {
    shared->deliver(std::move(a));
    return;
  }
  shared->host->post_to_main([shared, a = std::move(a)]() mutable { shared->deliver(std::move(a)); });
}

Channel::Channel(Host* host, std::uint64_t id)
    : host_(host), id_(id), counter_(std::make_shared<Counter>()) {}

void Channel::send(Json message) const {
  // The index is taken here, so the page can restore the sending order whatever happens between.
  const auto index = counter_->next.fetch_add(1);
  // Locals are captured instead of this, so the message may outlive the Channel.
  Host* host = host_;
  auto id = id_;
  host->post_to_main([host, id, index, message = std::move(message)] {
    host->deliver_channel(id, index, message);
  });
}

}  // namespace velmar::fw

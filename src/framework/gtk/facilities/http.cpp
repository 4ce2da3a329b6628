// Outgoing HTTP requests of the interface, performed natively. fetch starts a request and
// answers its id; fetch_send waits for the response head and answers it, alone, or framed with
// the whole body ("whole") or with the body received so far ("chunk", for a body read piece by
// piece); fetch_read_chunk answers the next piece; fetch_read_body the whole body after a bare
// head; fetch_cancel and fetch_cancel_body stop the transfer. A caller that will not cancel
// before the head arrives asks fetch itself for the answer ("answer": "whole" or "chunk"), one
// call instead of two. Every URL is checked against the grant's scope.
//
// A request may bound the body it wants (maxBodyBytes): the transfer ends once that much has
// arrived and the answer counts as whole. A byte range of a server that answers more than the
// range asked (some media servers answer the rest of the file) then costs only the range.
//
// A framed answer is bytes: a 4-byte big-endian length, that much JSON (the head, or {done}),
// then body bytes. A streamed body is held back natively once this much waits unread, so a
// reader that stops early costs no more than that; a reader that never comes back is dropped.
//
// Every transfer runs on the process's one transfer thread, and a waiting call is answered from
// there: a request passes from the main thread to that thread and back, nothing more.
#include <map>
#include <mutex>
#include <optional>

#include "framework/gtk/facilities/facilities.hpp"
#include "framework/gtk/facilities/scope_match.hpp"
#include "wrappers/curl/http_get.hpp"
#include "wrappers/curl/http_request.hpp"

namespace velmar::fw::gui {

namespace {

constexpr std::size_t kHoldBackBytes = 1024 * 1024;
constexpr std::chrono::seconds kUnreadStreamLimit{60};

// What a waiting call wants of its request: the head alone (""), the head and the whole body
// ("whole"), the head and the body so far ("chunk"), the next piece ("next"), the whole body
// after a bare head ("body").
using Mode = std::string;

struct Waiter {
  Mode mode;
  Responder responder;
};

// One request: filled by the transfer thread, taken by the calls of the page. The one call
// waiting on it is answered from the transfer thread the moment what it waits for is there.
struct Pending {
  std::mutex mutex;
  std::uint64_t rid = 0;
  bool head_ready = false;
  bool done = false;
  bool streaming = false;
  curl::ResponseHead head;
  Bytes body;
  std::string error;
  std::atomic<bool> cancel{false};
  std::atomic<bool> hold{false};
  // The most body bytes the request wants; the transfer stops there (0: all of it).
  std::uint64_t max_body = 0;
  std::uint64_t received = 0;
  bool truncated = false;
  std::optional<Waiter> waiter;
};

class Requests {
 public:
  std::uint64_t add(std::shared_ptr<Pending> p) {
    std::lock_guard lock(mutex_);
    auto id = ++next_;
    p->rid = id;
    table_[id] = std::move(p);
    return id;
  }
  std::shared_ptr<Pending> find(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = table_.find(id);
    if (it == table_.end()) throw std::runtime_error("invalid args `rid`: no request with id " + std::to_string(id));
    return it->second;
  }
  void remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    table_.erase(id);
  }

 private:
  std::mutex mutex_;
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, std::shared_ptr<Pending>> table_;
};

Requests& requests() {
  static Requests r;
  return r;
}

curl::RequestSpec request_spec(const CommandArgs& args) {
  auto config = args.required<Json>("clientConfig");
  if (!config.is_object()) args.invalid("clientConfig", "invalid type: " + describe_json_value(config) + ", expected a map");
  curl::RequestSpec spec;
  spec.url = field<std::string>(config, "url");
  if (auto m = optional_field<std::string>(config, "method")) spec.method = *m;
  for (auto& c : spec.method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (spec.method.empty() || spec.method.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ-") != std::string::npos)
    throw std::runtime_error("invalid args `method`: " + spec.method);
  if (auto h = config.find("headers"); h != config.end() && h->is_array()) {
    for (const auto& pair : *h) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
        throw std::runtime_error("invalid args `headers`: expected [name, value] pairs");
      spec.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
  }
  if (auto d = config.find("data"); d != config.end() && !d->is_null()) {
    Bytes body;
    if (d->is_string()) {
      const auto& s = d->get_ref<const std::string&>();
      body.assign(s.begin(), s.end());
    } else if (d->is_array()) {
      for (const auto& b : *d) {
        if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255)
          throw std::runtime_error("invalid args `data`: expected byte values");
        body.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
      }
    } else {
      throw std::runtime_error("invalid args `data`: expected text or byte values");
    }
    spec.body = std::move(body);
  }
  if (auto t = optional_field<std::uint64_t>(config, "connectTimeout")) spec.connect_timeout = std::chrono::milliseconds(*t);
  if (auto t = optional_field<std::uint64_t>(config, "stallTimeout")) spec.stall_timeout = std::chrono::milliseconds(*t);
  return spec;
}

Json head_json(const curl::ResponseHead& head, std::uint64_t rid) {
  Json headers = Json::array();
  for (const auto& [k, v] : head.headers) headers.push_back(Json::array({k, v}));
  std::string status_text = curl::status_text(head.status);
  auto space = status_text.find(' ');
  return Json{{"status", head.status},
              {"statusText", space == std::string::npos ? "" : status_text.substr(space + 1)},
              {"url", head.url},
              {"headers", std::move(headers)},
              {"rid", rid}};
}

Bytes framed(const Json& head, Bytes body) {
  std::string text = head.dump(-1, ' ', false, Json::error_handler_t::replace);
  auto n = static_cast<std::uint32_t>(text.size());
  Bytes out;
  out.reserve(4 + text.size() + body.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
  out.insert(out.end(), text.begin(), text.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Takes what the transfer has delivered; the caller holds the request's lock. The transfer is
// let go on once its reader has taken the waiting bytes.
Bytes take_body(Pending& p) {
  Bytes out;
  out.swap(p.body);
  if (p.hold.exchange(false)) curl::wake_requests();
  return out;
}

bool ready_for(const Pending& p, const Mode& mode) {
  if (mode == "whole" || mode == "body") return p.done;
  if (mode == "chunk") return p.done || (p.head_ready && !p.body.empty());
  if (mode == "next") return p.done || !p.body.empty();
  return p.head_ready || p.done;
}

// The answer of a call whose wait is over; the caller holds the request's lock. A request whose
// answer is complete is forgotten.
Answer answer_for(Pending& p, const Mode& mode) {
  auto fail = [&] {
    requests().remove(p.rid);
    return Answer{false, Json(p.error), std::nullopt};
  };
  if (mode == "body") {
    requests().remove(p.rid);
    if (!p.error.empty()) return fail();
    return Answer{true, nullptr, take_body(p)};
  }
  if (mode == "next") {
    if (p.body.empty() && !p.error.empty()) return fail();
    bool done = p.done && p.error.empty();
    Bytes body = take_body(p);
    if (done) requests().remove(p.rid);
    return Answer{true, nullptr, framed(Json{{"done", done}}, std::move(body))};
  }
  if (!p.head_ready || (mode == "whole" && !p.error.empty())) return fail();
  auto head = head_json(p.head, p.rid);
  if (mode.empty()) return Answer{true, head, std::nullopt};
  if (mode == "chunk" && p.done && !p.error.empty() && p.body.empty()) return fail();
  bool done = p.done && p.error.empty();
  head["done"] = done;
  Bytes body = take_body(p);
  if (done) requests().remove(p.rid);
  return Answer{true, nullptr, framed(head, std::move(body))};
}

// Answers the waiting call if what it waits for is there; called after every change.
void settle(const std::shared_ptr<Pending>& p) {
  std::optional<Waiter> waiter;
  Answer answer;
  {
    std::lock_guard lock(p->mutex);
    if (!p->waiter || !ready_for(*p, p->waiter->mode)) return;
    waiter = std::move(p->waiter);
    p->waiter.reset();
    answer = answer_for(*p, waiter->mode);
  }
  waiter->responder.answer(std::move(answer));
}

// Registers the call as the request's one waiter, and answers it at once if it need not wait.
void await_request(const std::shared_ptr<Pending>& p, Mode mode, Responder responder) {
  {
    std::lock_guard lock(p->mutex);
    if (p->waiter) throw std::runtime_error("invalid args `rid`: the request already has a call waiting");
    if (mode == "chunk" || mode == "next") p->streaming = true;
    p->waiter = Waiter{std::move(mode), std::move(responder)};
  }
  settle(p);
}

void start_transfer(const std::shared_ptr<Pending>& pending, curl::RequestSpec spec) {
  curl::RequestCallbacks cb;
  cb.on_head = [pending](const curl::ResponseHead& head) {
    {
      std::lock_guard lock(pending->mutex);
      pending->head = head;
      pending->head_ready = true;
    }
    settle(pending);
    return true;
  };
  cb.on_body = [pending](const std::uint8_t* data, std::size_t n) {
    bool more = true;
    {
      std::lock_guard lock(pending->mutex);
      if (pending->max_body > 0 && pending->received + n > pending->max_body) {
        n = static_cast<std::size_t>(pending->max_body - pending->received);
        pending->truncated = true;
        more = false;
      }
      pending->body.insert(pending->body.end(), data, data + n);
      pending->received += n;
      if (pending->streaming && pending->body.size() >= kHoldBackBytes) pending->hold = true;
    }
    settle(pending);
    return more;
  };
  curl::start_request(std::move(spec), std::move(cb), [pending](const curl::RequestOutcome& outcome) {
    {
      std::lock_guard lock(pending->mutex);
      if (!outcome.ok && !pending->truncated) pending->error = outcome.error;
      pending->done = true;
    }
    settle(pending);
  });
}

Mode answer_mode(const CommandArgs& args, std::string_view key) {
  auto mode = args.optional<std::string>(key).value_or("");
  if (!mode.empty() && mode != "whole" && mode != "chunk")
    throw std::runtime_error("invalid args `" + std::string(key) + "`: expected \"whole\" or \"chunk\"");
  return mode;
}

}  // namespace

Facility http_facility() {
  return Facility{"http", [](FacilitySetup& setup) {
    auto& c = setup.commands;
    c.add("plugin:http|fetch", deferred_command([](const CommandArgs& args, AppHandle&, Responder responder) {
            auto spec = request_spec(args);
            if (!url_in_scopes(args.admission(), spec.url))
              throw std::runtime_error("url not allowed on the configured scope: " + spec.url);
            auto mode = answer_mode(args, "answer");
            auto pending = std::make_shared<Pending>();
            auto config = args.required<Json>("clientConfig");
            if (auto max = optional_field<std::uint64_t>(config, "maxBodyBytes")) pending->max_body = *max;
            spec.cancel = &pending->cancel;
            spec.hold = &pending->hold;
            spec.hold_limit = kUnreadStreamLimit;
            auto rid = requests().add(pending);
            if (mode.empty()) responder.resolve(Json(rid));
            else await_request(pending, mode, responder);
            start_transfer(pending, std::move(spec));
          }));
    c.add("plugin:http|fetch_send", deferred_command([](const CommandArgs& args, AppHandle&, Responder responder) {
            auto rid = args.required<std::uint64_t>("rid");
            auto mode = answer_mode(args, "body");
            await_request(requests().find(rid), mode, responder);
          }));
    c.add("plugin:http|fetch_read_chunk", deferred_command([](const CommandArgs& args, AppHandle&, Responder responder) {
            auto rid = args.required<std::uint64_t>("rid");
            await_request(requests().find(rid), "next", responder);
          }));
    c.add("plugin:http|fetch_read_body", deferred_command([](const CommandArgs& args, AppHandle&, Responder responder) {
            auto rid = args.required<std::uint64_t>("rid");
            await_request(requests().find(rid), "body", responder);
          }));
    auto cancel = [](bool forget) {
      return sync_command([forget](const CommandArgs& args, AppHandle&) -> Json {
        auto rid = args.required<std::uint64_t>("rid");
        try {
          auto pending = requests().find(rid);
          pending->cancel = true;
          curl::wake_requests();
          if (forget) requests().remove(rid);
        } catch (const std::runtime_error&) {
          // Already finished and collected: nothing left to stop.
        }
        return nullptr;
      });
    };
    c.add("plugin:http|fetch_cancel", cancel(false));
    c.add("plugin:http|fetch_cancel_body", cancel(true));
  }};
}

}  // namespace velmar::fw::gui

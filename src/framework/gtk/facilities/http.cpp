// Outgoing HTTP requests of the interface, performed natively. fetch starts a request and
// answers its id; fetch_send waits for the response head and answers it, alone, or framed with
// the whole body ("whole") or with the body received so far ("chunk", for a body read piece by
// piece); fetch_read_chunk answers the next piece; fetch_read_body the whole body after a bare
// head; fetch_cancel and fetch_cancel_body stop the transfer. Every URL is checked against the
// grant's scope.
//
// A request may bound the body it wants (maxBodyBytes): the transfer ends once that much has
// arrived and the answer counts as whole. A byte range of a server that answers more than the
// range asked (some media servers answer the rest of the file) then costs only the range.
//
// A framed answer is bytes: a 4-byte big-endian length, that much JSON (the head, or {done}),
// then body bytes. A streamed body is held back natively once this much waits unread, so a
// reader that stops early costs no more than that; a reader that never comes back is dropped.
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "framework/gtk/facilities/facilities.hpp"
#include "framework/gtk/facilities/scope_match.hpp"
#include "wrappers/curl/http_get.hpp"
#include "wrappers/curl/http_request.hpp"

namespace velmar::fw::gui {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kHoldBackBytes = 1024 * 1024;
constexpr std::chrono::seconds kUnreadStreamLimit{60};

// Wakes the one coroutine waiting on a request when its transfer thread has news. A signal sent
// before the wait begins is kept, so none is lost between the check and the wait.
class WakeSignal {
 public:
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  void notify() {
    std::lock_guard lock(mutex_);
    if (channel_) channel_->try_send(boost::system::error_code{});
  }

  template <class Ready>
  asio::awaitable<void> wait_until(Ready ready) {
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
      Channel* channel = nullptr;
      {
        std::lock_guard lock(mutex_);
        if (ready()) co_return;
        if (!channel_) channel_.emplace(executor, 1);
        channel = &*channel_;
      }
      co_await channel->async_receive(asio::use_awaitable);
    }
  }

 private:
  std::mutex mutex_;
  std::optional<Channel> channel_;
};

struct Pending {
  std::mutex mutex;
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
  WakeSignal wake;
};

class Requests {
 public:
  std::uint64_t add(std::shared_ptr<Pending> p) {
    std::lock_guard lock(mutex_);
    auto id = ++next_;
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
  p.hold = false;
  return out;
}

void start_transfer(std::shared_ptr<Pending> pending, curl::RequestSpec spec) {
  std::thread([pending, spec = std::move(spec)] {
    curl::RequestCallbacks cb;
    cb.on_head = [&](const curl::ResponseHead& head) {
      {
        std::lock_guard lock(pending->mutex);
        pending->head = head;
        pending->head_ready = true;
      }
      pending->wake.notify();
      return true;
    };
    cb.on_body = [&](const std::uint8_t* data, std::size_t n) {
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
      pending->wake.notify();
      return more;
    };
    auto outcome = curl::perform_request(spec, cb);
    {
      std::lock_guard lock(pending->mutex);
      if (!outcome.ok && !pending->truncated) pending->error = outcome.error;
      pending->done = true;
    }
    pending->wake.notify();
  }).detach();
}

}  // namespace

Facility http_facility() {
  return Facility{"http", [](FacilitySetup& setup) {
    auto& c = setup.commands;
    c.add("plugin:http|fetch", sync_command([](const CommandArgs& args, AppHandle&) -> Json {
            auto spec = request_spec(args);
            if (!url_in_scopes(args.admission(), spec.url))
              throw std::runtime_error("url not allowed on the configured scope: " + spec.url);
            auto pending = std::make_shared<Pending>();
            auto config = args.required<Json>("clientConfig");
            if (auto max = optional_field<std::uint64_t>(config, "maxBodyBytes")) pending->max_body = *max;
            spec.cancel = &pending->cancel;
            spec.hold = &pending->hold;
            spec.hold_limit = kUnreadStreamLimit;
            auto rid = requests().add(pending);
            start_transfer(pending, std::move(spec));
            return rid;
          }));
    c.add("plugin:http|fetch_send", bytes_task_command([](CommandArgs args, AppHandle&) -> asio::awaitable<Answer> {
            auto rid = args.required<std::uint64_t>("rid");
            auto mode = args.optional<std::string>("body").value_or("");
            if (!mode.empty() && mode != "whole" && mode != "chunk")
              throw std::runtime_error("invalid args `body`: expected \"whole\" or \"chunk\"");
            auto pending = requests().find(rid);
            {
              std::lock_guard lock(pending->mutex);
              pending->streaming = mode == "chunk";
            }
            co_await pending->wake.wait_until([&] {
              std::lock_guard lock(pending->mutex);
              if (mode == "whole") return pending->done;
              if (mode == "chunk") return pending->done || (pending->head_ready && !pending->body.empty());
              return pending->head_ready || pending->done;
            });
            std::lock_guard lock(pending->mutex);
            if (!pending->head_ready || (mode == "whole" && !pending->error.empty())) {
              requests().remove(rid);
              throw std::runtime_error(pending->error);
            }
            auto head = head_json(pending->head, rid);
            if (mode.empty()) co_return Answer{true, head, std::nullopt};
            bool done = pending->done && pending->error.empty();
            if (mode == "chunk" && pending->done && !pending->error.empty() && pending->body.empty()) {
              requests().remove(rid);
              throw std::runtime_error(pending->error);
            }
            head["done"] = done;
            Bytes body = take_body(*pending);
            if (done) requests().remove(rid);
            co_return Answer{true, nullptr, framed(head, std::move(body))};
          }));
    c.add("plugin:http|fetch_read_chunk", bytes_task_command([](CommandArgs args, AppHandle&) -> asio::awaitable<Answer> {
            auto rid = args.required<std::uint64_t>("rid");
            auto pending = requests().find(rid);
            co_await pending->wake.wait_until([&] {
              std::lock_guard lock(pending->mutex);
              return pending->done || !pending->body.empty();
            });
            std::lock_guard lock(pending->mutex);
            if (pending->body.empty() && !pending->error.empty()) {
              requests().remove(rid);
              throw std::runtime_error(pending->error);
            }
            bool done = pending->done && pending->error.empty();
            Bytes body = take_body(*pending);
            if (done) requests().remove(rid);
            co_return Answer{true, nullptr, framed(Json{{"done", done}}, std::move(body))};
          }));
    c.add("plugin:http|fetch_read_body", bytes_task_command([](CommandArgs args, AppHandle&) -> asio::awaitable<Answer> {
            auto rid = args.required<std::uint64_t>("rid");
            auto pending = requests().find(rid);
            co_await pending->wake.wait_until([&] {
              std::lock_guard lock(pending->mutex);
              return pending->done;
            });
            requests().remove(rid);
            std::lock_guard lock(pending->mutex);
            if (!pending->error.empty()) throw std::runtime_error(pending->error);
            co_return Answer{true, nullptr, std::move(pending->body)};
          }));
    auto cancel = [](bool forget) {
      return sync_command([forget](const CommandArgs& args, AppHandle&) -> Json {
        auto rid = args.required<std::uint64_t>("rid");
        try {
          auto pending = requests().find(rid);
          pending->cancel = true;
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

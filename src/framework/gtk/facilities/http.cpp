// Outgoing HTTP requests of the interface, performed natively: fetch starts a request and
// answers its id, fetch_send waits for the response head, fetch_read_body for the whole body,
// fetch_cancel and fetch_cancel_body stop it. Every URL is checked against the grant's scope.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <map>
#include <mutex>
#include <thread>

#include "framework/gtk/facilities/facilities.hpp"
#include "framework/gtk/facilities/poll_wait.hpp"
#include "framework/gtk/facilities/scope_match.hpp"
#include "wrappers/curl/http_get.hpp"
#include "wrappers/curl/http_request.hpp"

namespace velmar::fw::gui {

namespace asio = boost::asio;

namespace {

struct Pending {
  std::mutex mutex;
  bool head_ready = false;
  bool done = false;
  curl::ResponseHead head;
  Bytes body;
  std::string error;
  std::atomic<bool> cancel{false};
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

}  // namespace

Facility http_facility() {
  return Facility{"http", [](FacilitySetup& setup) {
    auto& c = setup.commands;
    c.add("plugin:http|fetch", sync_command([](const CommandArgs& args, AppHandle&) -> Json {
            auto spec = request_spec(args);
            if (!url_in_scopes(args.admission(), spec.url))
              throw std::runtime_error("url not allowed on the configured scope: " + spec.url);
            auto pending = std::make_shared<Pending>();
            spec.cancel = &pending->cancel;
            auto rid = requests().add(pending);
            std::thread([pending, spec = std::move(spec)] {
              curl::RequestCallbacks cb;
              cb.on_head = [&](const curl::ResponseHead& head) {
                std::lock_guard lock(pending->mutex);
                pending->head = head;
                pending->head_ready = true;
                return true;
              };
              cb.on_body = [&](const std::uint8_t* data, std::size_t n) {
                std::lock_guard lock(pending->mutex);
                pending->body.insert(pending->body.end(), data, data + n);
                return true;
              };
              auto outcome = curl::perform_request(spec, cb);
              std::lock_guard lock(pending->mutex);
              if (!outcome.ok) pending->error = outcome.error;
              pending->done = true;
            }).detach();
            return rid;
          }));
    c.add("plugin:http|fetch_send", task_command([](CommandArgs args, AppHandle&) -> asio::awaitable<Json> {
            auto rid = args.required<std::uint64_t>("rid");
            auto pending = requests().find(rid);
            auto ready = [pending] {
              std::lock_guard lock(pending->mutex);
              return pending->head_ready || pending->done;
            };
            co_await wait_until(ready);
            std::lock_guard lock(pending->mutex);
            if (!pending->head_ready) {
              requests().remove(rid);
              throw std::runtime_error(pending->error);
            }
            co_return head_json(pending->head, rid);
          }));
    c.add("plugin:http|fetch_read_body", bytes_task_command([](CommandArgs args, AppHandle&) -> asio::awaitable<Answer> {
            auto rid = args.required<std::uint64_t>("rid");
            auto pending = requests().find(rid);
            auto ready = [pending] {
              std::lock_guard lock(pending->mutex);
              return pending->done;
            };
            co_await wait_until(ready);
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

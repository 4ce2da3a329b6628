// velmar-harness: the program's commands without a window, for tests.
//   velmar-harness call <command> '<json args>'   one call; prints channel/event lines, then ok/err
//   velmar-harness serve                          one {"cmd","args"[,"id"]} per stdin line, states kept
#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>

#include "framework/acl.hpp"
#include "framework/app_handle.hpp"
#include "framework/invoker.hpp"
#include "framework/paths.hpp"
#include "lib/app_context.hpp"
#include "lib/dispatch.hpp"
#include "commands/smb_scan/smb_worker.hpp"

namespace {

using velmar::Json;
namespace fw = velmar::fw;

// The harness's main thread: a FIFO of work, like the window's event loop.
class HarnessHost : public fw::Host {
 public:
  void post_to_main(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(fn));
    }
    cv_.notify_one();
  }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_id_; }
  void deliver_event(const std::string& event, const Json& payload) override {
    print(Json{{"event", event}, {"payload", payload}});
  }
  void deliver_channel(std::uint64_t, std::uint64_t, const Json& message) override { print(Json{{"channel", message}}); }

  void print(const Json& line) {
    std::lock_guard lock(out_mutex_);
    std::cout << line.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n" << std::flush;
  }

  // Runs posted work until stop() is true after a piece of work.
  template <class Stop>
  void run_until(Stop stop) {
    while (!stop()) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return !queue_.empty(); });
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
    }
  }

 private:
  std::thread::id main_id_ = std::this_thread::get_id();
  std::mutex mutex_, out_mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

Json answer_line(const fw::Answer& a, const Json& id) {
  Json line = Json::object();
  if (!id.is_null()) line["id"] = id;
  if (a.bytes) line[a.ok ? "ok" : "err"] = Json{{"bytes", a.bytes->size()}};
  else line[a.ok ? "ok" : "err"] = a.value;
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  // An SMB worker process of this binary serves its socket and ends here.
  if (velmar::smb::run_worker_if_requested()) return 0;
  if (argc < 2 || (std::string(argv[1]) == "call" && argc < 3)) {
    std::cerr << "usage: velmar-harness call <command> ['<json args>'] | velmar-harness serve\n";
    return 2;
  }
  HarnessHost host;
  fw::Runtime runtime(std::max(2u, std::thread::hardware_concurrency()), 16);
  fw::StateRegistry states;
  velmar::manage_shared_states(states);
  auto paths = fw::app_paths_for(velmar::kAppIdentifier);
  fw::FsScope scope(paths.local_data);
  fw::AppHandle app(host, runtime, states, scope, paths);
  fw::CommandTable no_facilities;
  fw::Invoker invoker(app, fw::Acl::capability(), velmar::dispatch_command, no_facilities);

  std::string mode = argv[1];
  int exit_code = 0;
  if (mode == "call") {
    Json args = Json::object();
    if (argc > 3) {
      try {
        args = Json::parse(argv[3]);
      } catch (const std::exception& e) {
        std::cerr << "arguments are not JSON: " << e.what() << "\n";
        return 2;
      }
    }
    bool done = false;
    fw::InvokeRequest req;
    req.key = argv[2];
    req.args = std::move(args);
    req.responder = fw::Responder(&host, [&](fw::Answer a) {
      host.print(answer_line(a, nullptr));
      exit_code = a.ok ? 0 : 1;
      done = true;
    });
    invoker.invoke(std::move(req));
    host.run_until([&] { return done; });
  } else if (mode == "serve") {
    bool input_done = false;
    std::size_t pending = 0;
    std::thread reader([&] {
      std::string line;
      while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        host.post_to_main([&, line] {
          Json msg, id;
          try {
            msg = Json::parse(line);
            id = msg.value("id", Json());
          } catch (const std::exception& e) {
            host.print(Json{{"err", std::string("request is not JSON: ") + e.what()}});
            return;
          }
          ++pending;
          fw::InvokeRequest req;
          req.key = msg.value("cmd", "");
          req.args = msg.value("args", Json::object());
          req.responder = fw::Responder(&host, [&, id](fw::Answer a) {
            host.print(answer_line(a, id));
            --pending;
          });
          invoker.invoke(std::move(req));
        });
      }
      host.post_to_main([&] { input_done = true; });
    });
    host.run_until([&] { return input_done && pending == 0; });
    reader.join();
  } else {
    std::cerr << "unknown mode " << mode << "\n";
    return 2;
  }
  std::cout << std::flush;
  // Servers and players may still hold threads; the harness ends with its answer.
  std::_Exit(exit_code);
}

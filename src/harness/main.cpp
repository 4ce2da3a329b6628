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
#include "framework/gtk/facilities/window_free.hpp"
#include "framework/log.hpp"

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

  // One whole line per answer, however many threads print at once.
  void print(const Json& line) { velmar::log::print_line(stdout, line.dump(-1, ' ', false, Json::error_handler_t::replace)); }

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
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

// One request line: {"cmd": text, "args": any (optional), "id": any (optional)}. Anything else is
// answered with an error line (carrying the id when there is one), never with an abort.
struct Request {
  std::string cmd;
  Json args = Json::object();
  Json id;
};

struct BadRequest : std::runtime_error {
  BadRequest(const std::string& what, Json id) : std::runtime_error(what), id(std::move(id)) {}
  Json id;
};

Request parse_request(const std::string& line) {
  Json msg;
  try {
    msg = velmar::parse_bounded_json(line);
  } catch (const std::exception& e) {
    throw BadRequest(std::string("request is not JSON: ") + e.what(), nullptr);
  }
  if (!msg.is_object()) throw BadRequest("request is not a JSON object", nullptr);
  Request r;
  r.id = msg.value("id", Json());
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string()) throw BadRequest("request has no text under \"cmd\"", r.id);
  r.cmd = cmd->get<std::string>();
  if (auto args = msg.find("args"); args != msg.end()) r.args = std::move(*args);
  return r;
}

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
  // The facilities that need no window answer as in the program.
  fw::CommandTable facilities;
  fw::gui::add_upload_commands(facilities);
  fw::gui::add_shell_commands(facilities);
  fw::gui::add_fs_commands(facilities);
  fw::Invoker invoker(app, fw::Acl::capability(), velmar::program_commands(), facilities);

  std::string mode = argv[1];
  int exit_code = 0;
  if (mode == "call") {
    Json args = Json::object();
    if (argc > 3) {
      try {
        args = velmar::parse_bounded_json(argv[3]);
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
          Request r;
          try {
            r = parse_request(line);
          } catch (const BadRequest& e) {
            Json answer = Json::object();
            if (!e.id.is_null()) answer["id"] = e.id;
            answer["err"] = e.what();
            host.print(answer);
            return;
          }
          ++pending;
          fw::InvokeRequest req;
          req.key = std::move(r.cmd);
          req.args = std::move(r.args);
          req.responder = fw::Responder(&host, [&, id = r.id](fw::Answer a) {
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
  fw::gui::stop_companions();
  std::cout << std::flush;
  // Servers and players may still hold threads; the harness ends with its answer.
  std::_Exit(exit_code);
}

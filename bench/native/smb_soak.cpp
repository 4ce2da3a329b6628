// A soak of the SMB side for sanitizer builds: parallel proxy reads on two libraries while share
// scans, connectivity checks and re-registrations run, for a set time; then everything is shut
// down and the process ends normally so LeakSanitizer checks it.
//   bench_smb_soak <port> <seconds>   (env SMB_PROXY_PORT; shares "files" (guest) and "priv")
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <random>
#include <thread>

#include "commands/smb_scan/smb_worker.hpp"
#include "framework/app_handle.hpp"
#include "framework/paths.hpp"
#include "lib/dispatch.hpp"

namespace fw = velmar::fw;
using velmar::Json;

namespace {

// Plays the interface's side of the program without a main loop: a posted function runs at once on
// the thread that posts it, and events and channel messages are dropped.
class InlineHost : public fw::Host {
 public:
  void post_to_main(std::function<void()> fn) override {
    // Posted functions run one at a time, whichever threads post them. The mutex is not recursive,
    // so a posted function must not post again from within itself.
    std::lock_guard lock(mutex_);
    fn();
  }
  bool on_main_thread() const override { return false; }
  void deliver_event(const std::string&, const Json&) override {}
  void deliver_channel(std::uint64_t, std::uint64_t, const Json&) override {}

 private:
  std::mutex mutex_;
};

// Runs one command and blocks until it is answered: the responder fills the promise and get()
// waits for it, which also keeps the locals that the lambda refers to alive until then.
fw::Answer call(InlineHost& host, fw::AppHandle& app, const std::string& cmd, Json args) {
  std::promise<fw::Answer> done;
  fw::Invoke invoke{fw::CommandArgs(cmd, std::move(args), std::nullopt, &host),
                    fw::Responder(&host, [&](fw::Answer a) { done.set_value(std::move(a)); })};
  // Built once, on the first call, and then shared by the calls of all threads. The result of find
  // is dereferenced directly, so cmd has to be a registered name.
  static const fw::CommandTable commands = velmar::program_commands();
  fw::run_command(*commands.find(cmd), std::move(invoke), app);
  return done.get_future().get();
}

// Answers the HTTP status, or -1 when the connection fails or fewer than 12 bytes come back. bytes
// counts all that was received, the response head included.
int http_status(int port, const std::string& target, const std::string& range, std::size_t& bytes) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  // The loop below reads until the peer closes, so the request asks for that; on a kept connection
  // it would go on waiting after the body. An empty range leaves the header out and asks for the
  // whole file.
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
                    (range.empty() ? "" : "Range: " + range + "\r\n") + "\r\n";
  send(s, req.data(), req.size(), MSG_NOSIGNAL);
  std::string head;
  char buf[65536];
  bytes = 0;
  ssize_t n;
  while ((n = recv(s, buf, sizeof buf, 0)) > 0) {
    if (head.size() < 12) head.append(buf, static_cast<std::size_t>(n));
    bytes += static_cast<std::size_t>(n);
  }
  close(s);
  // In "HTTP/1.1 206" the status takes offsets 9 to 11, hence the 12 bytes needed.
  return head.size() >= 12 ? std::stoi(head.substr(9, 3)) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before the argument check, so that a process started as a worker ends here and is not
  // held to the soak's own arguments.
  if (velmar::smb::run_worker_if_requested()) return 0;
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <smb port> <seconds>\n", argv[0]);
    return 2;
  }
  const int smb_port = std::stoi(argv[1]);
  const int seconds = std::stoi(argv[2]);
  const int proxy_port = std::stoi(std::getenv("SMB_PROXY_PORT"));
  int failures = 0;
  long reads = 0, scans = 0, checks = 0;
  {
    // Declared first and so destroyed last, after the runtime, states and app that are built on
    // it.
    InlineHost host;
    fw::Runtime runtime(8, 4);
    fw::StateRegistry states;
    velmar::manage_shared_states(states);
    auto paths = fw::app_paths_for("org.velmar.soak");
    fw::FsScope scope(paths.local_data);
    fw::AppHandle app(host, runtime, states, scope, paths);

    auto started = call(host, app, "start_smb_proxy", Json::object());
    if (!started.ok) {
      std::fprintf(stderr, "start_smb_proxy: %s\n", started.value.dump().c_str());
      return 1;
    }
    auto creds = [&](const std::string& id, const std::string& share, const std::string& user, const std::string& pw) {
      return Json{{"libraryId", id}, {"host", "127.0.0.1"}, {"port", smb_port},
                  {"share", share},  {"username", user},    {"password", pw}};
    };
    call(host, app, "register_smb_credentials", creds("L1", "files", "", ""));
    call(host, app, "register_smb_credentials", creds("L2", "priv", "velmarsmb", "soak-Pa55"));

    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::atomic<long> nreads{0}, nscans{0}, nchecks{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
      // t is captured by value because the loop goes on changing it. It seeds the generator, so
      // each thread repeats its own sequence of requests from run to run.
      threads.emplace_back([&, t] {
        std::mt19937 rng(static_cast<unsigned>(t));
        const std::string lib = t % 2 ? "L1" : "L2";
        while (!stop) {
          std::size_t bytes = 0;
          bool whole = rng() % 16 == 0;
          // Offsets run up to 255 * 65536 = 16711680, so big.bin must be longer than that for
          // every range to be answered with 206. A range spans 200001 bytes and so touches four 64
          // KiB blocks.
          std::uint64_t off = (rng() % 256) * 65536;
          int st = http_status(proxy_port, "/smb/" + lib + "/big.bin",
                               whole ? "" : "bytes=" + std::to_string(off) + "-" + std::to_string(off + 200000), bytes);
          if (st != (whole ? 200 : 206)) bad++;
          nreads++;
        }
      });
    }
    threads.emplace_back([&] {
      int i = 0;
      while (!stop) {
        auto scan = call(host, app, "scan_smb_share", creds("L1", "files", "", ""));
        if (!scan.ok) bad++;
        nscans++;
        // The password alternates, starting with the wrong one at i = 0. Only a command that fails
        // counts as bad, so a refused logon has to come back as an ordinary answer.
        auto check = call(host, app, "check_smb_connectivity",
                          Json{{"host", "127.0.0.1"}, {"share", "priv"}, {"port", smb_port},
                               {"username", "velmarsmb"}, {"password", i++ % 2 ? "soak-Pa55" : "wrong"}});
        if (!check.ok) bad++;
        nchecks++;
      }
    });
    // One thread registers, reads and removes L3 in turn, so its own read always falls between the
    // two while the other threads keep the proxy busy.
    threads.emplace_back([&] {
      while (!stop) {
        call(host, app, "register_smb_credentials", creds("L3", "files", "", ""));
        std::size_t bytes = 0;
        if (http_status(proxy_port, "/smb/L3/big.bin", "bytes=0-99999", bytes) != 206) bad++;
        call(host, app, "remove_smb_credentials", Json{{"libraryId", "L3"}});
      }
    });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // Each thread finishes its current pass before it sees the flag. All are joined before the
    // proxy stops, or their last requests would fail and be counted as bad.
    stop = true;
    for (auto& t : threads) t.join();
    call(host, app, "stop_smb_proxy", Json::object());
    // Dropping the states ends the cached workers.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    runtime.shutdown();
    failures = bad;
    reads = nreads;
    scans = nscans;
    checks = nchecks;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // worker reapers finish
  std::printf("soak: %ld proxy reads, %ld scans, %ld checks, %d failures\n", reads, scans, checks, failures);
  return failures == 0 ? 0 : 1;
}

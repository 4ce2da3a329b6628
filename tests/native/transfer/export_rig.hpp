// The export server as another device meets it: one `velmar-harness serve` (the test plays the
// interface, answering its events) and curl from the private LAN.
#pragma once
#include <future>
#include <regex>

#include "../harness_client/lan_rig.hpp"

namespace velmar::testing {

inline std::string export_base() { return std::string("http://") + kLanAddress + ":41235"; }

class ExportRig {
 public:
  // env: further "KEY=value" entries; prefix: words run before the harness (prlimit ...).
  explicit ExportRig(std::vector<std::string> env = {}, std::vector<std::string> prefix = {})
      : h(with_home(std::move(env)), std::move(prefix), true) {}

  std::filesystem::path document() const { return home.path() / "org.velmar.app" / "exports" / "sync-database.json"; }

  Json start() { return h.call("start_export_server", {{"fullPath", document().string()}}); }
  // Starts the server and keeps its code; fails the test when the start fails.
  void start_ok() {
    auto answer = start();
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    auto info = Json::parse(answer["ok"].get<std::string>());
    code = info["code"];
  }
  Json notify_sync_ready() { return h.call("notify_sync_ready"); }
  Json notify_album(bool found, std::optional<std::string> album_id = std::nullopt,
                    std::optional<std::string> invalid = std::nullopt) {
    Json args = {{"found", found}};
    if (album_id) args["albumId"] = *album_id;
    if (invalid) args["invalid"] = *invalid;
    return h.call("notify_album_update", args);
  }

  // GET (or another method) on path with the start's code as the query parameter.
  std::string with_code(const std::string& path, const std::string& c) const {
    return shell_quote(export_base() + path + "?code=" + c);
  }
  std::string with_code(const std::string& path) const { return with_code(path, code); }

  std::future<CurlAnswer> curl_async(std::string args) {
    return std::async(std::launch::async, [args] { return curl(args); });
  }

  // Waits for the n-th event of that name since the last take_events.
  std::optional<Json> event(const std::string& name, std::size_t n = 1) {
    return h.wait_event(name, std::chrono::seconds(15), n);
  }
  std::size_t count_events(const std::string& name) {
    std::size_t n = 0;
    for (const auto& e : h.events())
      if (e.value("event", "") == name) ++n;
    return n;
  }
  bool stdout_has(const std::string& line) {
    for (const auto& l : h.log_lines())
      if (l == line) return true;
    return false;
  }
  // Whether a line of standard output or standard error begins with text.
  bool any_line_begins(const std::string& text) {
    for (const auto& lines : {h.log_lines(), h.err_lines()})
      for (const auto& l : lines)
        if (l.rfind(text, 0) == 0) return true;
    return false;
  }
  // Waits for a line of the program's standard output or error that holds text.
  bool wait_line(const std::string& text) { return h.wait_line(text, std::chrono::seconds(15)); }
  bool err_has(const std::string& line) {
    for (const auto& l : h.err_lines())
      if (l == line) return true;
    return false;
  }

  TempDir home;
  Harness h;
  std::string code;

 private:
  std::vector<std::string> with_home(std::vector<std::string> env) {
    env.push_back("XDG_DATA_HOME=" + home.str());
    return env;
  }
};

// One TCP connection kept open across requests, as an HTTP client with keep-alive holds it.
class KeptAliveConnection {
 public:
  KeptAliveConnection() : KeptAliveConnection(connect_tcp(kLanAddress, 41235)) {}
  // Takes over a connection made elsewhere (on another host, say); -1: none was made.
  explicit KeptAliveConnection(int fd) : fd_(fd), connected_(fd >= 0) {}
  ~KeptAliveConnection() {
    if (fd_ >= 0) close(fd_);
  }
  KeptAliveConnection(const KeptAliveConnection&) = delete;
  KeptAliveConnection& operator=(const KeptAliveConnection&) = delete;

  bool connected() const { return connected_; }
  // False once the server has ended the connection (or never accepted it).
  bool send_request(const std::string& bytes) {
    return connected_ && send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // The next whole answer (head and Content-Length body), or nothing when the connection ends
  // (or timeout passes) first.
  std::optional<std::string> read_answer(std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto head_end = pending_.find("\r\n\r\n"); head_end != std::string::npos) {
        std::smatch m;
        const std::string head = pending_.substr(0, head_end);
        std::size_t length = 0;
        if (std::regex_search(head, m, std::regex("\r\nContent-Length: ([0-9]+)", std::regex::icase)))
          length = std::stoul(m[1].str());
        const std::size_t whole = head_end + 4 + length;
        if (pending_.size() >= whole) {
          std::string answer = pending_.substr(0, whole);
          pending_.erase(0, whole);
          return answer;
        }
      }
      if (!receive_more(deadline)) return std::nullopt;
    }
  }
  // True when the server closes the connection (end of stream or reset) before timeout.
  bool ended_by_server(std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pending_.clear();
    while (receive_more(deadline)) pending_.clear();
    return !timed_out_;
  }

 private:
  bool receive_more(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    timed_out_ = left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0;
    if (timed_out_) return false;
    char buf[4096];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    pending_.append(buf, static_cast<size_t>(n));
    return true;
  }
  int fd_ = -1;
  bool connected_ = false;
  bool timed_out_ = false;
  std::string pending_;
};

inline std::string usn_of_answer(const std::string& answer) {
  std::smatch m;
  std::regex usn("USN: uuid:([0-9a-f-]{36})::");
  return std::regex_search(answer, m, usn) ? m[1].str() : "";
}

// The UUID the responder announces now ("" when nothing answers within wait).
inline std::string announced_uuid(std::chrono::milliseconds wait = std::chrono::seconds(2)) {
  UdpProbe probe;
  probe.send(kLanAddress, 1900, search_for("urn:velmar-org:service:export:1"));
  auto answer = probe.receive(wait);
  return answer ? usn_of_answer(answer->first) : "";
}

}  // namespace velmar::testing

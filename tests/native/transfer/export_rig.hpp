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
  ExportRig() : h({"XDG_DATA_HOME=" + home.str()}, {}, true) {}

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
  Json notify_album(bool found, std::optional<std::string> album_id = std::nullopt) {
    Json args = {{"found", found}};
    if (album_id) args["albumId"] = *album_id;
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

#include "commands/smb_scan/smb_worker.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "commands/fs_scan/scan_records.hpp"
#include "commands/smb_scan/worker_protocol.hpp"
#include "wrappers/smbclient/smb_client.hpp"

// Present only in sanitizer builds: a worker checks itself for leaks before it ends.
extern "C" void __lsan_do_leak_check() __attribute__((weak));

namespace velmar::smb {

namespace {

constexpr int kSocketFd = 3;

bool read_all(int fd, void* buf, std::size_t n) {
  auto* p = static_cast<std::uint8_t*>(buf);
  while (n > 0) {
    ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

bool write_all(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t r = ::write(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// libsmbclient's own log lines, held until the next frame carries them to the program's log.
std::vector<std::pair<int, std::string>>& samba_lines() {
  static std::vector<std::pair<int, std::string>> lines;
  return lines;
}

void keep_samba_line(int level, std::string_view message) {
  constexpr std::size_t kMaxHeld = 256;  // a flood between two frames is cut, never the protocol
  if (samba_lines().size() < kMaxHeld) samba_lines().emplace_back(level, std::string(message));
}

bool send(const Json& header, const std::uint8_t* payload = nullptr, std::uint32_t n = 0) {
  std::vector<std::uint8_t> bytes;
  if (samba_lines().empty()) {
    bytes = encode_frame(header, payload, n);
  } else {
    Json with_lines = header;
    Json& lines = with_lines["samba"] = Json::array();
    for (auto& [level, text] : samba_lines()) lines.push_back(Json::array({level, std::move(text)}));
    samba_lines().clear();
    bytes = encode_frame(with_lines, payload, n);
  }
  return write_all(kSocketFd, bytes.data(), bytes.size());
}

Json failure(std::string error) { return Json{{"ok", false}, {"error", std::move(error)}}; }

// Logs on with the attempt order of the program: the given user alone, or Guest, anonymous and
// the empty user name in turn. The debug lines travel back to the program, which writes them.
Json connect(const Json& req, std::unique_ptr<smbclient::Share>& share) {
  smbclient::Logon logon;
  logon.host = req.value("host", "");
  logon.share = req.value("share", "");
  if (req.contains("port") && req["port"].is_number_unsigned()) logon.port = req["port"].get<std::uint16_t>();
  logon.timeout_ms = req.value("timeoutMs", 0);
  const std::string username = req.value("username", "");
  const std::string unc = "\\\\" + logon.host + "\\" + logon.share;
  Json log = Json::array();
  std::string error;
  if (!username.empty()) {
    log.push_back("SMB connect_smb: Attempting share_connect to " + unc + " with username '" + username + "'");
    logon.username = username;
    logon.password = req.value("password", "");
    share = smbclient::Share::connect(logon, error);
    if (share) return Json{{"ok", true}, {"log", log}};
    Json out = failure("SMB connect failed: " + error);
    out["log"] = log;
    return out;
  }
  struct Attempt {
    const char* user;
    const char* before;
    const char* after;
  };
  static constexpr Attempt kAttempts[] = {{"Guest", "SMB connect_smb: Attempting Guest...", "Guest failed: "},
                                          {"anonymous", "SMB connect_smb: Attempting anonymous...", "Anonymous failed: "},
                                          {"", "SMB connect_smb: Attempting empty...", nullptr}};
  for (const auto& a : kAttempts) {
    log.push_back(a.before);
    logon.username = a.user;
    logon.password.clear();
    share = smbclient::Share::connect(logon, error);
    if (share) return Json{{"ok", true}, {"log", log}};
    if (a.after) log.push_back(std::string(a.after) + error);
  }
  Json out = failure("All anonymous SMB connect attempts failed. Last error: " + error);
  out["log"] = log;
  return out;
}

// The extension of an SMB name: after the last "."; the whole name when it holds none.
bool is_smb_audio_name(const std::string& name) {
  auto dot = name.rfind('.');
  return scan::is_audio_extension(dot == std::string::npos ? name : name.substr(dot + 1));
}

struct FolderMap {
  std::vector<std::pair<std::string, std::vector<scan::ScannedFile>>> entries;
  std::unordered_map<std::string, std::size_t> index;
  void add(const std::string& key, scan::ScannedFile file) {
    auto [it, fresh] = index.emplace(key, entries.size());
    if (fresh) entries.emplace_back(key, std::vector<scan::ScannedFile>{});
    entries[it->second].second.push_back(std::move(file));
  }
};

// Depth first; each level's pending subdirectories live on the heap, one listing open at a time.
std::optional<std::string> walk_share(smbclient::Share& share, FolderMap& map) {
  std::vector<std::vector<std::string>> pending{{""}};
  while (!pending.empty()) {
    if (pending.back().empty()) {
      pending.pop_back();
      continue;
    }
    std::string rel = std::move(pending.back().front());
    pending.back().erase(pending.back().begin());
    std::string error;
    bool open_failed = false;
    auto entries = share.list(rel, error, open_failed);
    if (!entries) {
      if (open_failed) return "Failed to open directory '" + rel + "': " + error;
      return "Directory entry error: " + error;
    }
    std::vector<std::string> subdirs;
    const std::string key = rel.empty() ? "." : rel;
    for (auto& e : *entries) {
      std::string name = scan::utf8_lossy(e.name);
      std::string child = rel.empty() ? name : rel + "/" + name;
      if (e.is_dir) subdirs.push_back(std::move(child));
      else if (is_smb_audio_name(name)) map.add(key, scan::ScannedFile{child, name, child});
    }
    pending.push_back(std::move(subdirs));
  }
  return std::nullopt;
}

Json scan(const Json& req, smbclient::Share* share) {
  if (!share) return failure("not connected");
  FolderMap map;
  if (auto err = walk_share(*share, map)) return failure(*err);
  const std::string prefix = "smb://" + req.value("host", "") + "/" + req.value("share", "");
  Json folders = Json::array();
  for (auto& [key, files] : map.entries) {
    auto slash = key.rfind('/');
    scan::ScannedFolder folder{key == "." ? prefix : prefix + "/" + key,
                               slash == std::string::npos ? key : key.substr(slash + 1), key, std::move(files)};
    folders.push_back(scan::to_json(folder));
  }
  return Json{{"ok", true}, {"folders", std::move(folders)}};
}

// Something waiting on the socket while a stream runs can only be the program's "stop" (or the
// socket's end); it is read by the request loop afterwards.
bool stop_waiting() {
  pollfd p{kSocketFd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// Sends bytes [offset, end) of an open file as one frame per read, then one final frame: done, or
// the failed read's error. The reads run ahead of the program as far as the socket buffer lets
// them: a full socket blocks the next write, so a slow reader slows the reads.
bool stream(const Json& req, smbclient::Share* share, std::vector<std::uint8_t>& buffer) {
  if (!share) return send(failure("not connected"));
  const int handle = req.value("handle", 0);
  std::uint64_t offset = req.value("offset", 0ull);
  const std::uint64_t end = req.value("end", 0ull);
  const std::uint64_t read_size = std::clamp<std::uint64_t>(req.value("length", 0ull), 1, kMaxPayload);
  static const Json chunk_header{{"ok", true}};
  while (offset < end && !stop_waiting()) {
    const std::size_t want = static_cast<std::size_t>(std::min(read_size, end - offset));
    buffer.resize(want);
    std::string error;
    long n = share->read(handle, offset, buffer.data(), want, error);
    if (n < 0) return send(failure(error));
    if (n == 0) break;  // the file became shorter than its size said
    if (!send(chunk_header, buffer.data(), static_cast<std::uint32_t>(n))) return false;
    offset += static_cast<std::uint64_t>(n);
  }
  return send(Json{{"ok", true}, {"done", true}});
}

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::string cur;
  for (char c : all) {
    if (c == '\0') {
      args.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) args.push_back(cur);
  return args;
}

void serve() {
  std::unique_ptr<smbclient::Share> share;
  std::vector<std::uint8_t> buffer;
  for (;;) {
    std::uint8_t lens[8];
    if (!read_all(kSocketFd, lens, sizeof lens)) return;
    std::uint32_t hlen = 0, plen = 0;
    decode_lengths(lens, hlen, plen);
    if (hlen > kMaxHeader || plen > kMaxPayload) return;
    std::string head(hlen, '\0');
    if (!read_all(kSocketFd, head.data(), hlen)) return;
    buffer.resize(plen);
    if (plen && !read_all(kSocketFd, buffer.data(), plen)) return;
    Json req = Json::parse(head, nullptr, false);
    if (req.is_discarded() || !req.is_object()) return;
    const std::string op = req.value("op", "");
    bool ok = true;
    if (op == "connect") {
      share.reset();
      ok = send(connect(req, share));
    } else if (op == "scan") {
      ok = send(scan(req, share.get()));
    } else if (op == "open") {
      if (!share) {
        ok = send(failure("not connected"));
        continue;
      }
      std::uint64_t size = 0;
      std::string error;
      auto handle = share->open(req.value("path", ""), size, error);
      ok = handle ? send(Json{{"ok", true}, {"handle", *handle}, {"size", size}}) : send(failure(error));
    } else if (op == "read") {
      std::size_t len = std::min<std::uint64_t>(req.value("length", 0ull), kMaxPayload);
      buffer.resize(len);
      std::string error;
      long n = share ? share->read(req.value("handle", 0), req.value("offset", 0ull), buffer.data(), len, error) : -1;
      if (!share) error = "not connected";
      ok = n < 0 ? send(failure(error)) : send(Json{{"ok", true}}, buffer.data(), static_cast<std::uint32_t>(n));
    } else if (op == "stream") {
      ok = stream(req, share.get(), buffer);
    } else if (op == "stop") {
      continue;  // a stream that had ended by itself before the stop arrived: nothing to answer
    } else if (op == "close") {
      if (share) share->close(req.value("handle", 0));
      ok = send(Json{{"ok", true}});
    } else {
      ok = send(failure("unknown operation " + op));
    }
    if (!ok) return;
  }
}

}  // namespace

bool run_worker_if_requested() {
  auto args = own_arguments();
  if (args.size() < 2 || args[1] != kWorkerFlag) return false;
  // A worker never outlives the program, and a closed socket is an error, not a signal.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  signal(SIGPIPE, SIG_IGN);
  smbclient::set_log_sink(&keep_samba_line);
  serve();
  if (__lsan_do_leak_check) __lsan_do_leak_check();
  _exit(0);
}

}  // namespace velmar::smb

// Test rig for the SMB tests: a private network namespace with a LAN address, a real smbd on a
// loopback port with a guest and a password share, and a raw HTTP/1.1 client.
#pragma once
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>
#include <functional>
#include <map>

#include "../harness_client/harness_client.hpp"
#include "../harness_client/test_service.hpp"

namespace velmar::testing {

inline constexpr const char* kSmbUser = "velmarsmb";
inline constexpr const char* kSmbPassword = "s3cret-Pa55";
inline constexpr const char* kLanAddress = "10.78.0.1";

// The whole test binary runs in its own network namespace: its ports are its own, and a veth pair
// gives it a private address for the proxy's URL.
class NetNamespace : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_EQ(unshare(CLONE_NEWNET), 0) << "unshare(CLONE_NEWNET) needs root: " << std::strerror(errno);
    auto [rc, out] = shell(std::string("ip link set lo up && ip link add v0 type veth peer name v1 && ip addr add ") +
                           kLanAddress + "/24 dev v0 && ip link set v0 up && ip link set v1 up 2>&1");
    ASSERT_EQ(rc, 0) << out;
  }
};

inline int free_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// A socket that listens and never answers: connections complete and then hang.
class SilentListener {
 public:
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 64);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentListener() { close(); }
  int port() const { return port_; }
  // Ends the listener: the connections it never took are reset.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A relay in front of a server on loopback that holds back everything the server says until
// `hold` has passed since the relay's first connection, as a server whose disks must spin up
// first would: its clients connect at once and wait for the first answer.
class SlowRelay {
 public:
  SlowRelay(int server_port, std::chrono::milliseconds hold) : server_port_(server_port), hold_(hold) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_fd_, 16);
    socklen_t len = sizeof a;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (pipe(stop_) != 0) throw std::runtime_error("pipe failed");
    accepting_ = std::thread([this] { accept_loop(); });
  }
  ~SlowRelay() {
    ::close(stop_[1]);
    accepting_.join();
    for (auto& t : pumps_) t.join();
    ::close(stop_[0]);
    ::close(listen_fd_);
  }
  int port() const { return port_; }

 private:
  static sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }
  bool stopped() const {
    pollfd p{stop_[0], POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
  void accept_loop() {
    for (;;) {
      pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      ::poll(fds, 2, -1);
      if (fds[1].revents) return;
      int client = accept(listen_fd_, nullptr, nullptr);
      if (client < 0) continue;
      if (!first_) first_ = std::chrono::steady_clock::now();
      int server = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a = loopback(server_port_);
      if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(server);
        ::close(client);
        continue;
      }
      pumps_.emplace_back([this, client, server, open_at = *first_ + hold_] { pump(client, server, open_at); });
    }
  }
  // Both ways until either side ends; the server's bytes wait for open_at.
  void pump(int client, int server, std::chrono::steady_clock::time_point open_at) {
    char buf[65536];
    for (;;) {
      const bool held = std::chrono::steady_clock::now() < open_at;
      pollfd fds[3] = {{client, POLLIN, 0}, {held ? -1 : server, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      const auto wait = held ? std::chrono::ceil<std::chrono::milliseconds>(open_at - std::chrono::steady_clock::now()).count() : -1;
      ::poll(fds, 3, static_cast<int>(wait));
      if (fds[2].revents) break;
      auto move = [&](int from, int to) {
        ssize_t n = read(from, buf, sizeof buf);
        return n > 0 && send(to, buf, static_cast<size_t>(n), MSG_NOSIGNAL) == n;
      };
      if (fds[0].revents && !move(client, server)) break;
      if (fds[1].revents && !move(server, client)) break;
    }
    ::close(client);
    ::close(server);
  }

  int server_port_;
  std::chrono::milliseconds hold_;
  int listen_fd_ = -1;
  int port_ = 0;
  int stop_[2] = {-1, -1};
  std::optional<std::chrono::steady_clock::time_point> first_;
  std::thread accepting_;
  std::vector<std::thread> pumps_;
};

// smbd with shares [guest] (guest ok) and [priv] (valid users = kSmbUser) over folders of its own.
class SambaServer {
 public:
  // extra: further share sections, whose paths may use @ROOT@ for the server's folder.
  explicit SambaServer(std::string extra = "") : port_(free_port()) {
    root_ = dir_.path();
    std::filesystem::permissions(root_, std::filesystem::perms(0755));  // the share users must get through it
    for (auto d : {"priv", "lock", "state", "cache", "pid", "ncalrpc", "guest", "user", "home"})
      std::filesystem::create_directories(root_ / d);
    shell(std::string("id ") + kSmbUser + " >/dev/null 2>&1 || useradd -M -N -s /usr/sbin/nologin " + kSmbUser);
    std::string r = root_.string();
    write_file(conf(), "[global]\nserver role = standalone server\ninterfaces = lo\nbind interfaces only = yes\n"
                       "smb ports = " + std::to_string(port_) + "\ndisable netbios = yes\nprivate dir = " + r +
                           "/priv\nlock directory = " + r + "/lock\nstate directory = " + r +
                           "/state\ncache directory = " + r + "/cache\npid directory = " + r +
                           "/pid\nncalrpc dir = " + r + "/ncalrpc\nlog file = " + r +
                           "/log.%m\nmap to guest = Bad User\nguest account = nobody\nload printers = no\n"
                           "printcap name = /dev/null\ndisable spoolss = yes\nserver min protocol = SMB2_02\n"
                           "[guest]\npath = " + r + "/guest\nguest ok = yes\nread only = yes\n"
                           "[priv]\npath = " + r + "/user\nvalid users = " + kSmbUser + "\nread only = yes\n" + substitute(extra, r));
    auto [rc, out] = shell("printf '%s\\n%s\\n' " + shell_quote(kSmbPassword) + " " + shell_quote(kSmbPassword) +
                           " | smbpasswd -c " + shell_quote(conf()) + " -a -s " + kSmbUser + " 2>&1");
    if (rc != 0) throw std::runtime_error("smbpasswd failed: " + out);
  }
  ~SambaServer() { stop(); }

  std::filesystem::path guest() const { return root_ / "guest"; }
  std::filesystem::path user_dir() const { return root_ / "user"; }
  std::string home() const { return (root_ / "home").string(); }
  std::string conf() const { return (root_ / "smb.conf").string(); }
  int port() const { return port_; }
  int pid() const { return pid_; }

  void start() {
    shell("chmod -R a+rX " + shell_quote((root_ / "guest").string()) + " " + shell_quote((root_ / "user").string()));
    // Its connections' processes and helpers end with it (they watch their parent); it leads a
    // process group of its own, so that its end takes only its own processes.
    pid_ = test_service::start({"smbd", "--foreground", "--debug-stdout", "-s", conf()},
                               root_ / "smbd.out");
    for (int i = 0; i < 100; ++i) {
      // The port must be this smbd's own: another smbd can silently share a port.
      auto [src, listing] = shell("ss -ltnpH 'sport = :" + std::to_string(port_) + "'");
      if (listing.find("pid=" + std::to_string(pid_) + ",") != std::string::npos) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("smbd did not open its port");
  }

  // Ends smbd and the children serving its connections, by their ids.
  void stop() {
    if (pid_ <= 0) return;
    for (pid_t child : test_service::children_of(pid_)) kill(child, SIGKILL);
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  static std::string substitute(std::string text, const std::string& root) {
    for (auto at = text.find("@ROOT@"); at != std::string::npos; at = text.find("@ROOT@"))
      text.replace(at, 6, root);
    return text;
  }
  std::filesystem::path root() const { return root_; }

  std::vector<std::string> harness_env(int proxy_port) const {
    return {"HOME=" + home(), "SMB_PROXY_PORT=" + std::to_string(proxy_port)};
  }

 private:
  TempDir dir_;
  std::filesystem::path root_;
  int port_;
  int pid_ = -1;
};

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names; the first of each
  std::vector<std::string> header_order;       // names as sent, in order
  std::string body;
  bool complete = false;  // the body had the announced length
};

// One request on its own connection ("Connection: close"); reads to the end.
inline HttpReply http_request(int port, const std::string& target, const std::vector<std::string>& headers = {},
                              const std::string& method = "GET", std::size_t pause_after = 0,
                              const std::function<void()>& on_pause = nullptr) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    throw std::runtime_error("cannot connect to the proxy");
  }
  // A proxy that never answers fails the test instead of hanging it.
  timeval patience{60, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n";
  for (const auto& h : headers) req += h + "\r\n";
  req += "\r\n";
  send(s, req.data(), req.size(), MSG_NOSIGNAL);
  std::string raw;
  char buf[65536];
  bool paused = false;
  for (;;) {
    ssize_t n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
    if (pause_after && !paused && raw.size() >= pause_after) {
      paused = true;
      if (on_pause) on_pause();
    }
  }
  close(s);
  HttpReply r;
  auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return r;
  std::istringstream head(raw.substr(0, end));
  std::string line;
  std::getline(head, line);
  r.status = std::stoi(line.substr(9, 3));
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    std::string name = line.substr(0, colon), lower = name;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    r.header_order.push_back(name);
    r.headers.emplace(lower, line.substr(colon + 2));
  }
  r.body = raw.substr(end + 4);
  auto len = r.headers.find("content-length");
  r.complete = len != r.headers.end() && std::to_string(r.body.size()) == len->second;
  return r;
}

// The bytes [start, start+len) of a file.
inline std::string slice(const std::string& data, std::size_t start, std::size_t len) {
  return data.substr(start, len);
}

// Byte-compares a reply body with the expected bytes through cmp, as a person would check it.
inline bool same_bytes(const std::string& body, const std::string& expected) {
  TempDir tmp;
  write_file(tmp.path() / "got", body);
  write_file(tmp.path() / "want", expected);
  return shell("cmp -s " + shell_quote((tmp.path() / "got").string()) + " " +
               shell_quote((tmp.path() / "want").string()))
             .first == 0;
}

inline std::string random_bytes(std::size_t n, unsigned seed) {
  std::string out(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

}  // namespace velmar::testing

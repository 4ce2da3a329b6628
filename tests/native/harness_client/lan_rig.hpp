// Test rig for the network tests: a private network namespace with a LAN of its own, curl as the
// other device, raw UDP datagrams for SSDP, and a real DLNA server (minidlna) on that LAN.
#pragma once
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cstring>
#include <future>

#include "harness_client.hpp"
#include "test_service.hpp"

namespace velmar::testing {

// The namespace's own address, on veth "v0" of a pair with fixed MAC addresses (minidlna derives
// its device id from one).
inline constexpr const char* kLanAddress = "10.200.0.1";

// The whole test binary runs in its own network namespace, so the fixed ports (41235, 1900, 8200)
// are its own; a default route and a route for 239.0.0.0/8 keep multicast on the veth pair.
// extra: further shell commands run once the LAN is up (more addresses, say).
class PrivateLan : public ::testing::Environment {
 public:
  explicit PrivateLan(std::string extra = "") : extra_(std::move(extra)) {}
  void SetUp() override {
    ASSERT_EQ(unshare(CLONE_NEWNET), 0) << "unshare(CLONE_NEWNET) needs root: " << std::strerror(errno);
    std::string cmd = std::string(
                          "set -e; ip link set lo up; ip link add v0 type veth peer name v1; "
                          "ip link set v0 address 02:00:00:00:00:01; ip link set v1 address 02:00:00:00:00:02; "
                          "ip addr add ") +
                      kLanAddress +
                      "/24 dev v0; ip link set v0 up; ip link set v1 up; ip route add default dev v0; "
                      "ip route add 239.0.0.0/8 dev v0; " +
                      extra_ + " 2>&1";
    auto [rc, out] = shell(cmd);
    ASSERT_EQ(rc, 0) << out;
  }

 private:
  std::string extra_;
};

// One exchange as curl saw it.
struct CurlAnswer {
  int status = 0;
  double seconds = 0;   // curl's own total time
  std::string headers;  // the status line and headers of the final answer
  std::string body;

  // The value of the first header named name (any case), or nothing.
  std::optional<std::string> header(const std::string& name) const {
    std::istringstream lines(headers);
    std::string line;
    auto lower = [](std::string s) {
      for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s;
    };
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      auto colon = line.find(':');
      if (colon == std::string::npos || lower(line.substr(0, colon)) != lower(name)) continue;
      auto value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      return value;
    }
    return std::nullopt;
  }
};

// Runs curl with args (quoted by the caller) and splits what it printed; prefix: words run
// before it (PeerHost::prefix runs it on another host).
inline CurlAnswer curl(const std::string& args, const std::string& prefix = "") {
  TempDir dir;
  const auto headers = (dir.path() / "h").string(), body = (dir.path() / "b").string();
  auto [rc, out] = shell(prefix + "curl -s -H 'Expect:' -D " + shell_quote(headers) + " -o " + shell_quote(body) +
                         " -w '%{http_code} %{time_total}' " + args);
  CurlAnswer a;
  std::istringstream figures(out);
  figures >> a.status >> a.seconds;
  a.headers = read_file(headers);
  a.body = read_file(body);
  return a;
}

// A TCP connection to address:port (from the local address `from` when one is given): its
// descriptor, or -1.
inline int connect_tcp(const std::string& address, int port, const std::string& from = "") {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  if (!from.empty()) inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  if ((!from.empty() && bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends request bytes over one TCP connection and answers everything read until the server
// closes it (or timeout passes).
inline std::string raw_exchange(const std::string& address, int port, const std::string& request,
                                std::chrono::milliseconds timeout = std::chrono::seconds(15),
                                const std::string& from = "") {
  int fd = connect_tcp(address, port, from);
  std::string out;
  if (fd >= 0 && send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[65536];
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
  }
  if (fd >= 0) close(fd);
  return out;
}

// Another host of the LAN: a network namespace of its own, joined to the test's namespace by the
// veth pair p<N>a (here) and p<N>b (there). Its addresses are 10.200.0.<first> onwards on h1, each reached
// from here through p<N>a by a route of its own. A child process holds the namespace; it is killed by
// pid when the host goes, and by the kernel should the test itself die first.
class PeerHost {
 public:
  PeerHost(int first, int count) {
    for (int i = 0; i < count; ++i) addresses_.push_back("10.200.0." + std::to_string(first + i));
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {  // only system calls from here on: the test process has threads
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent || unshare(CLONE_NEWNET) != 0) _exit(1);
      char one = 1;
      if (write(ready[1], &one, 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char got = 0;
    const bool up = read(ready[0], &got, 1) == 1;
    close(ready[0]);
    if (!up) throw std::runtime_error("the other host's namespace could not be made");
    // Names of their own: the veth of an earlier host may still be going away.
    static int made = 0;
    const std::string link = "p" + std::to_string(++made), here_end = link + "a", there_end = link + "b";
    std::string there = "ip link set lo up; ip link set " + there_end + " up; ", routes;
    for (const auto& a : addresses_) {
      there += "ip addr add " + a + "/24 dev " + there_end + "; ";
      routes += "route add " + a + "/32 dev " + here_end + "\n";
    }
    there += "ip route add default dev " + there_end + "; ip route add 239.0.0.0/8 dev " + there_end;
    auto [rc, out] = shell("set -e; ip link add " + here_end + " type veth peer name " + there_end + "; ip link set " +
                           there_end + " netns " + std::to_string(pid_) + "; ip link set " + here_end +
                           " up; printf '" + routes + "' | ip -batch -; " + prefix() + "sh -ec " +
                           shell_quote(there) + " 2>&1");
    if (rc != 0) {
      stop();
      throw std::runtime_error("the other host's network could not be set up: " + out);
    }
  }
  ~PeerHost() { stop(); }
  PeerHost(const PeerHost&) = delete;
  PeerHost& operator=(const PeerHost&) = delete;

  const std::vector<std::string>& addresses() const { return addresses_; }
  const std::string& address(std::size_t i) const { return addresses_.at(i); }
  // Words that run a command on this host.
  std::string prefix() const { return "nsenter --net=/proc/" + std::to_string(pid_) + "/ns/net "; }
  CurlAnswer curl(const std::string& args) const { return velmar::testing::curl(args, prefix()); }
  std::future<CurlAnswer> curl_async(std::string args) const {
    return std::async(std::launch::async, [this, args] { return curl(args); });
  }
  // Runs f on a thread that has entered this host's namespace and answers its result; sockets made
  // there keep belonging to this host.
  template <class F>
  auto within(F f) const {
    const std::string ns = "/proc/" + std::to_string(pid_) + "/ns/net";
    return std::async(std::launch::async, [ns, f]() mutable {
             int fd = open(ns.c_str(), O_RDONLY | O_CLOEXEC);
             if (fd < 0 || setns(fd, CLONE_NEWNET) != 0)
               throw std::runtime_error("cannot enter the other host's namespace: " + std::string(std::strerror(errno)));
             close(fd);
             return f();
           })
        .get();
  }

 private:
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  std::vector<std::string> addresses_;
  pid_t pid_ = -1;
};

// A UDP socket bound to one address of the namespace, sending and receiving single datagrams.
class UdpProbe {
 public:
  explicit UdpProbe(const std::string& address = kLanAddress, int port = 0) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in a = endpoint(address, port);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      throw std::runtime_error("bind " + address + ": " + std::strerror(errno));
  }
  ~UdpProbe() { close(fd_); }
  UdpProbe(const UdpProbe&) = delete;
  UdpProbe& operator=(const UdpProbe&) = delete;

  // Receives what is sent to the SSDP group on the LAN, as an SSDP device does.
  void join_ssdp_group() {
    ip_mreq m{};
    inet_pton(AF_INET, "239.255.255.250", &m.imr_multiaddr);
    inet_pton(AF_INET, kLanAddress, &m.imr_interface);
    if (setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0)
      throw std::runtime_error(std::string("join: ") + std::strerror(errno));
  }

  void send(const std::string& address, int port, const std::string& bytes) {
    sockaddr_in to = endpoint(address, port);
    if (sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
      throw std::runtime_error(std::string("sendto: ") + std::strerror(errno));
  }
  void send_to(const sockaddr_in& to, const std::string& bytes) {
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

  // One datagram and its sender, or nothing within timeout.
  std::optional<std::pair<std::string, sockaddr_in>> receive(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    char buf[4096];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return std::nullopt;
    return std::make_pair(std::string(buf, static_cast<size_t>(n)), from);
  }
  int port() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }

  static sockaddr_in endpoint(const std::string& address, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    return a;
  }

 private:
  int fd_ = -1;
};

// An SSDP search as a control point sends it.
inline std::string search_for(const std::string& target, const std::string& method = "M-SEARCH") {
  return method + " * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\nST: " + target +
         "\r\n\r\n";
}

// A process that has not ended (a zombie waiting for its parent counts as ended).
inline bool process_alive(int pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  auto paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// minidlna on the LAN (port 8200, interface v0) with an empty music folder; stopped by its pid.
class MiniDlna {
 public:
  MiniDlna() {
    const auto root = dir_.str();
    for (auto d : {"media", "db", "log"}) std::filesystem::create_directories(dir_.path() / d);
    write_file(dir_.path() / "minidlna.conf", "media_dir=A," + root + "/media\ndb_dir=" + root + "/db\nlog_dir=" +
                                                   root + "/log\nport=8200\nnetwork_interface=v0\n"
                                                   "friendly_name=Test DLNA\ninotify=no\n");
    pid_ = test_service::start({"minidlnad", "-S", "-R", "-f", root + "/minidlna.conf", "-P", root + "/pid"},
                               dir_.path() / "out");
    // Up once its description answers; its SSDP socket is bound before the HTTP one.
    for (int i = 0; i < 200; ++i) {
      if (shell(std::string("curl -sf -o /dev/null http://") + kLanAddress + ":8200/rootDesc.xml").first == 0) return;
      if (!process_alive(pid_)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    throw std::runtime_error("minidlna did not start: " + read_file(dir_.path() / "out"));
  }
  ~MiniDlna() {
    kill(pid_, SIGTERM);
    for (int i = 0; i < 200 && process_alive(pid_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (process_alive(pid_)) kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  int pid() const { return pid_; }

 private:
  TempDir dir_;
  int pid_ = -1;
};

// minidlna's answer to a search for UPnP root devices, as the interface is handed it (its device
// id comes from the MAC address of veth "v1").
inline constexpr const char* kMiniDlnaResponse =
    R"({"location":"http://10.200.0.1:8200/rootDesc.xml","search_target":"upnp:rootdevice",)"
    R"("server":"Debian DLNADOC/1.50 UPnP/1.0 MiniDLNA/1.3.0",)"
    R"("usn":"uuid:4d696e69-444c-164e-9d41-020000000002::upnp:rootdevice"})";

}  // namespace velmar::testing

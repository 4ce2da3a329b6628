// Test rig for the network tests: a private network namespace with a LAN of its own, curl as the
// other device (lan_peer.hpp), raw UDP datagrams for SSDP, and a real DLNA server (minidlna) on
// that LAN.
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
#include "lan_peer.hpp"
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
      if (!test_service::alive(pid_)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    throw std::runtime_error("minidlna did not start: " + read_file(dir_.path() / "out"));
  }
  ~MiniDlna() {
    kill(pid_, SIGTERM);
    for (int i = 0; i < 200 && test_service::alive(pid_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (test_service::alive(pid_)) kill(pid_, SIGKILL);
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

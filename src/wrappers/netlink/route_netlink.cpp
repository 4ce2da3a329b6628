/*
 * Asks the kernel over a netlink socket for the interface addresses and for the source address of
 * a route. Each query opens its own socket, builds one request stamped with a fresh sequence
 * number, sends it and lets the receive loop pass the matching messages to a lambda that picks out
 * the attributes. Kernel error answers leave the loop as a separate exception type, which the
 * query turns into a NetlinkError or, for a missing route, an empty result.
 */
#include "wrappers/netlink/route_netlink.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "framework/os_error.hpp"

namespace velmar::netlink {

namespace {

[[noreturn]] void fail(const std::string& step, int code) {
  throw NetlinkError(step + ": " + fw::os_error_text(code));
}

// One NETLINK_ROUTE socket, closed however the exchange ends.
class RouteSocket {
 public:
  RouteSocket() : fd_(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {
    if (fd_ < 0) fail("netlink socket", errno);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      // Saved first because close may overwrite errno. The close is done by hand since a
      // constructor that throws never gets its destructor run.
      int e = errno;
      close(fd_);
      fail("netlink bind", e);
    }
  }
  ~RouteSocket() { close(fd_); }
  RouteSocket(const RouteSocket&) = delete;
  RouteSocket& operator=(const RouteSocket&) = delete;

  void send(const void* request, std::size_t size) {
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd_, request, size, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
      fail("netlink send", errno);
  }

  // Calls on_message for every message of the answer to sequence number seq, until the dump ends
  // (or, for a single answer, after its one message). An error message from the kernel throws.
  template <class OnMessage>
  void receive(std::uint32_t seq, bool dump, OnMessage on_message) {
    alignas(nlmsghdr) char buffer[32768];
    for (;;) {
      ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        fail("netlink receive", errno);
      }
      if (n == 0) throw NetlinkError("netlink receive: the kernel closed the socket");
      int left = static_cast<int>(n);
      // One datagram may hold several messages: NLMSG_NEXT steps to the next and lowers left by
      // the bytes passed, and NLMSG_OK ends the walk when no whole message remains.
      for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_seq != seq) continue;
        if (h->nlmsg_type == NLMSG_DONE) return;
        if (h->nlmsg_type == NLMSG_ERROR) {
          const auto* err = reinterpret_cast<const nlmsgerr*>(NLMSG_DATA(h));
          if (err->error == 0) return;  // an acknowledgement
          // The kernel sends the errno negated, so an error of -19 is thrown as 19.
          throw ErrorAnswer{-err->error};
        }
        on_message(h);
        // A single answer has no NLMSG_DONE after it, so another recv would block.
        if (!dump) return;
      }
    }
  }

  // Not a NetlinkError, so that a query can look at the code before deciding whether it is a
  // failure.
  struct ErrorAnswer {
    int code;
  };

 private:
  int fd_;
};

// Atomic, so that concurrent queries get different numbers; after the largest 32-bit value it
// wraps to 0.
std::uint32_t next_sequence() {
  static std::atomic<std::uint32_t> seq{1};
  return seq.fetch_add(1);
}

}  // namespace

std::vector<InterfaceAddress> dump_addresses() {
  RouteSocket sock;
  struct {
    nlmsghdr header;
    ifaddrmsg body;
  } request{};
  const auto seq = next_sequence();
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
  request.header.nlmsg_type = RTM_GETADDR;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = seq;
  request.body.ifa_family = AF_UNSPEC;
  sock.send(&request, request.header.nlmsg_len);

  std::vector<InterfaceAddress> out;
  try {
    sock.receive(seq, true, [&](const nlmsghdr* h) {
      if (h->nlmsg_type != RTM_NEWADDR) return;
      const auto* msg = reinterpret_cast<const ifaddrmsg*>(NLMSG_DATA(h));
      if (msg->ifa_family != AF_INET && msg->ifa_family != AF_INET6) return;
      const bool v6 = msg->ifa_family == AF_INET6;
      const std::size_t size = v6 ? 16 : 4;
      // IFA_LOCAL is the interface's own address; IFA_ADDRESS is the peer's on point-to-point
      // links, and the only one IPv6 sends.
      const rtattr* local = nullptr;
      const rtattr* address = nullptr;
      int len = static_cast<int>(IFA_PAYLOAD(h));
      for (auto* a = IFA_RTA(msg); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
        // Guards the copy below: only a payload of exactly 4 or 16 bytes, as the family demands,
        // is taken, so it fits octets and is read in full.
        if (RTA_PAYLOAD(a) != size) continue;
        if (a->rta_type == IFA_LOCAL) local = a;
        if (a->rta_type == IFA_ADDRESS) address = a;
      }
      const rtattr* chosen = local ? local : address;
      if (!chosen) return;
      InterfaceAddress entry;
      entry.v6 = v6;
      std::memcpy(entry.octets.data(), RTA_DATA(chosen), size);
      entry.prefix_length = msg->ifa_prefixlen;
      entry.interface_index = msg->ifa_index;
      out.push_back(entry);
    });
  } catch (const RouteSocket::ErrorAnswer& e) {
    fail("netlink address dump", e.code);
  }
  return out;
}

std::optional<std::array<std::uint8_t, 4>> preferred_source_v4(std::array<std::uint8_t, 4> destination) {
  RouteSocket sock;
  struct {
    nlmsghdr header;
    rtmsg body;
    char attributes[64];
  } request{};
  const auto seq = next_sequence();
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  request.header.nlmsg_type = RTM_GETROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = seq;
  request.body.rtm_family = AF_INET;
  // All 32 bits count: the lookup is for one host, not a network.
  request.body.rtm_dst_len = 32;
  // The attribute starts at the aligned end of the message so far: 16 bytes of header and 12 of
  // rtmsg put it at offset 28. With its own 4-byte header and 4 address bytes the total becomes
  // 36, and that is the length sent, not the size of the struct.
  auto* dst = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) + NLMSG_ALIGN(request.header.nlmsg_len));
  dst->rta_type = RTA_DST;
  dst->rta_len = RTA_LENGTH(4);
  std::memcpy(RTA_DATA(dst), destination.data(), 4);
  request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(dst->rta_len);
  sock.send(&request, request.header.nlmsg_len);

  std::optional<std::array<std::uint8_t, 4>> source;
  try {
    sock.receive(seq, false, [&](const nlmsghdr* h) {
      if (h->nlmsg_type != RTM_NEWROUTE) return;
      const auto* msg = reinterpret_cast<const rtmsg*>(NLMSG_DATA(h));
      int len = static_cast<int>(RTM_PAYLOAD(h));
      for (auto* a = RTM_RTA(msg); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
        if (a->rta_type != RTA_PREFSRC || RTA_PAYLOAD(a) != 4) continue;
        std::array<std::uint8_t, 4> s{};
        std::memcpy(s.data(), RTA_DATA(a), 4);
        source = s;
      }
    });
  } catch (const RouteSocket::ErrorAnswer& e) {
    // No route to the destination is an answer, not a failure.
    if (e.code == ENETUNREACH || e.code == EHOSTUNREACH) return std::nullopt;
    fail("netlink route query", e.code);
  }
  // Also empty when the route came without a 4-byte RTA_PREFSRC.
  return source;
}

}  // namespace velmar::netlink

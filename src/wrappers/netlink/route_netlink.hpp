// Route netlink, the kernel's own list of interface addresses and its route choice: the one place
// that speaks the netlink protocol.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace velmar::netlink {

// A failed exchange with the kernel; what() names the step and the system's text.
struct NetlinkError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct InterfaceAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> octets{};  // the first four for IPv4
  unsigned prefix_length = 0;
  unsigned interface_index = 0;
};

// Every address of every interface, IPv4 and IPv6, loopback and link-local included, in the
// kernel's order (one RTM_GETADDR dump). Throws NetlinkError.
std::vector<InterfaceAddress> dump_addresses();

// The source address the kernel would pick for IPv4 traffic to destination (RTM_GETROUTE), or
// nothing when no route leads there. Throws NetlinkError when the exchange itself fails.
std::optional<std::array<std::uint8_t, 4>> preferred_source_v4(std::array<std::uint8_t, 4> destination);

}  // namespace velmar::netlink

// The machine's own network addresses: every address in a fixed order, the primary IPv4 address
// that the export service announces and the SSDP search leaves from, and the private LAN address
// that the SMB proxy's web address is built from. Nothing is kept: every call asks the kernel.
#pragma once
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_error.hpp"

namespace velmar::local_net {

struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> octets{};  // the first four for IPv4, the rest zero

  // Address order: every IPv4 address before every IPv6 one, each family in numeric order.
  auto operator<=>(const IpAddress&) const = default;

  static IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
  // Dotted IPv4 or any IPv6 text form; nothing for anything else.
  static std::optional<IpAddress> parse(std::string_view text);
  // Dotted decimal, or the compressed IPv6 form of RFC 5952 ("fe80::1", "::1").
  std::string text() const;
  std::uint32_t v4_value() const;  // host order, IPv4 only
};

// Why an address could not be given, in the text the callers pass on unchanged: thrown by the
// queries below, and a plain AppError, so that uncaught it is the command's rejection.
struct AddressFailure : AppError {
  using AppError::AppError;
};

inline constexpr const char* kNoLanAddress = "No LAN IP found";
inline constexpr const char* kNoPrimaryAddress =
    "The Local IP Address wasn't available in the network interfaces list/table";

// Every address of every interface, each once, in address order.
std::vector<IpAddress> list_local_addresses();
// The machine's primary IPv4 address in dotted decimal: the one the kernel would send SSDP
// multicast from, else the first IPv4 address that is not loopback.
std::string primary_local_ip();
// The private LAN address announced to other devices, in dotted decimal.
std::string pick_lan_address();

// The rules of the two answers over a given list (tests inject lists here).
std::vector<IpAddress> in_address_order(std::vector<IpAddress> addresses);
std::optional<IpAddress> pick_lan_address_from(const std::vector<IpAddress>& in_order);

// The IPv4 network an address of this machine sits on, as its interface carries it.
struct Ipv4Subnet {
  std::uint32_t network = 0;  // host order
  std::uint32_t mask = 0;
  bool contains(std::uint32_t address) const { return (address & mask) == network; }
};
// Nothing when no interface carries the address.
std::optional<Ipv4Subnet> subnet_of(const IpAddress& address);

}  // namespace velmar::local_net

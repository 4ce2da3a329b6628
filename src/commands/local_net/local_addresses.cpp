/*
 * Reads the machine's interface addresses over netlink and chooses among them. Listings are sorted
 * and freed of duplicates first, and the choice of a LAN address relies on that order. The primary
 * address comes from the kernel's routing choice instead and falls back to the list only when that
 * gives nothing usable. A netlink error leaves each of these queries as an AddressFailure.
 */
#include "commands/local_net/local_addresses.hpp"

#include <arpa/inet.h>

#include <algorithm>

#include "wrappers/netlink/route_netlink.hpp"

namespace velmar::local_net {

namespace {

[[noreturn]] void query_failed(const netlink::NetlinkError& e) {
  throw AddressFailure(std::string("An error occurred executing the underlying strategy error.\n") + e.what());
}

// An IPv4 address uses the first four octets; the rest are cleared so that nothing left in the
// source reaches the result.
IpAddress from_interface(const netlink::InterfaceAddress& a) {
  IpAddress out;
  out.v6 = a.v6;
  out.octets = a.octets;
  if (!a.v6) std::fill(out.octets.begin() + 4, out.octets.end(), 0);
  return out;
}

// All of 127/8 counts for IPv4, but the single address ::1 for IPv6.
bool is_loopback(const IpAddress& a) {
  if (!a.v6) return a.octets[0] == 127;
  static const IpAddress kLoopback6 = *IpAddress::parse("::1");
  return a == kLoopback6;
}

// 0 for 192.168/16, 1 for 172.16/12, 2 for 10/8; nothing for every other address.
std::optional<int> lan_class(const IpAddress& a) {
  if (a.v6) return std::nullopt;
  const auto first = a.octets[0], second = a.octets[1];
  if (first == 192 && second == 168) return 0;
  if (first == 172 && second >= 16 && second <= 31) return 1;
  if (first == 10) return 2;
  return std::nullopt;
}

// The SSDP group: the primary address is the one multicast to it leaves from.
constexpr std::array<std::uint8_t, 4> kSsdpGroup = {239, 255, 255, 250};

}  // namespace

IpAddress IpAddress::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IpAddress out;
  out.octets[0] = a;
  out.octets[1] = b;
  out.octets[2] = c;
  out.octets[3] = d;
  return out;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  // inet_pton needs a terminated string, which a string_view does not promise, hence the copy.
  std::string s(text);
  IpAddress out;
  if (inet_pton(AF_INET, s.c_str(), out.octets.data()) == 1) return out;
  if (inet_pton(AF_INET6, s.c_str(), out.octets.data()) == 1) {
    out.v6 = true;
    return out;
  }
  return std::nullopt;
}

std::string IpAddress::text() const {
  // glibc writes RFC 5952's form: lower case, the longest run of two or more zero groups as "::".
  char buf[INET6_ADDRSTRLEN];
  inet_ntop(v6 ? AF_INET6 : AF_INET, octets.data(), buf, sizeof buf);
  return buf;
}

std::uint32_t IpAddress::v4_value() const {
  return (std::uint32_t{octets[0]} << 24) | (std::uint32_t{octets[1]} << 16) | (std::uint32_t{octets[2]} << 8) |
         octets[3];
}

std::vector<IpAddress> in_address_order(std::vector<IpAddress> addresses) {
  std::sort(addresses.begin(), addresses.end());
  // unique drops only neighbours that are equal, so the sort has to come first. An address held by
  // two interfaces is then listed once.
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  return addresses;
}

std::optional<IpAddress> pick_lan_address_from(const std::vector<IpAddress>& in_order) {
  std::optional<IpAddress> best;
  int best_class = 3;
  for (const auto& a : in_order) {
    if (is_loopback(a)) continue;
    if (!a.v6 && a.octets[0] == 169 && a.octets[1] == 254) continue;
    auto c = lan_class(a);
    if (!c) continue;
    // Strictly better only: the walk is in address order, so the lowest of the best class stays.
    if (*c < best_class) {
      best = a;
      best_class = *c;
    }
  }
  return best;
}

std::vector<IpAddress> list_local_addresses() {
  std::vector<IpAddress> all;
  try {
    for (const auto& a : netlink::dump_addresses()) all.push_back(from_interface(a));
  } catch (const netlink::NetlinkError& e) {
    query_failed(e);
  }
  return in_address_order(std::move(all));
}

std::string primary_local_ip() {
  try {
    auto source = netlink::preferred_source_v4(kSsdpGroup);
    // A loopback source is no use to other machines, so it is treated like a missing route and
    // leads to the fallback below.
    if (source && (*source)[0] != 127) return IpAddress::v4((*source)[0], (*source)[1], (*source)[2], (*source)[3]).text();
  } catch (const netlink::NetlinkError& e) {
    query_failed(e);
  }
  // No route to the group (a link without a default route): the first address of an interface.
  for (const auto& a : list_local_addresses())
    if (!a.v6 && !is_loopback(a)) return a.text();
  throw AddressFailure(kNoPrimaryAddress);
}

std::string pick_lan_address() {
  auto chosen = pick_lan_address_from(list_local_addresses());
  if (!chosen) throw AddressFailure(kNoLanAddress);
  return chosen->text();
}

// Finds the IPv4 interface that holds the address and takes the subnet from its prefix; empty when
// no interface holds it.
std::optional<Ipv4Subnet> subnet_of(const IpAddress& address) {
  std::vector<netlink::InterfaceAddress> all;
  try {
    all = netlink::dump_addresses();
  } catch (const netlink::NetlinkError& e) {
    query_failed(e);
  }
  for (const auto& a : all) {
    if (a.v6 || from_interface(a) != address) continue;
    Ipv4Subnet subnet;
    subnet.mask = a.prefix_length == 0 ? 0 : ~std::uint32_t{0} << (32 - std::min(a.prefix_length, 32u));
    subnet.network = address.v4_value() & subnet.mask;
    return subnet;
  }
  return std::nullopt;
}

}  // namespace velmar::local_net

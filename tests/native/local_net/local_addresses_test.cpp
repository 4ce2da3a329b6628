// The machine's addresses: the order and text of every address, the choice of the LAN address
// over injected lists, and the real answers of the program in namespaces with known addresses.
#include <gtest/gtest.h>

#include "../harness_client/harness_client.hpp"
#include "commands/local_net/local_addresses.hpp"

namespace {

using namespace velmar::testing;
using velmar::local_net::IpAddress;

std::vector<IpAddress> parse_all(const std::vector<std::string>& texts) {
  std::vector<IpAddress> out;
  for (const auto& t : texts) {
    auto a = IpAddress::parse(t);
    if (!a) throw std::runtime_error("not an address: " + t);
    out.push_back(*a);
  }
  return out;
}

std::string picked(const std::vector<std::string>& texts) {
  auto chosen = velmar::local_net::pick_lan_address_from(velmar::local_net::in_address_order(parse_all(texts)));
  return chosen ? chosen->text() : velmar::local_net::kNoLanAddress;
}

TEST(LanAddress, BestClassThenLowestAddress) {
  struct Case {
    std::vector<std::string> addresses;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{"127.0.0.1", "::1"}, "No LAN IP found"},
      // 10.1.1.1 comes first in address order, but 192.168/16 is the better class.
      {{"10.1.1.1", "192.168.50.2"}, "192.168.50.2"},
      {{"192.168.1.7", "192.168.0.9"}, "192.168.0.9"},
      {{"10.0.0.5", "172.16.0.1"}, "172.16.0.1"},
      {{"172.31.255.1"}, "172.31.255.1"},
      {{"172.32.0.1", "172.15.0.1"}, "No LAN IP found"},
      {{"169.254.10.20"}, "No LAN IP found"},
      {{"fd00::5", "fe80::1", "::1"}, "No LAN IP found"},
      // A carrier-grade or VPN address is not the LAN.
      {{"100.64.0.1"}, "No LAN IP found"},
      {{"100.64.0.1", "10.9.0.1", "169.254.10.20", "fd00::5"}, "10.9.0.1"},
      {{"10.0.0.2", "10.0.0.1", "10.0.0.2"}, "10.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.addresses));
    EXPECT_EQ(picked(c.addresses), c.expected);
  }
}

TEST(LocalAddresses, OrderAndTextForms) {
  auto ordered = velmar::local_net::in_address_order(parse_all(
      {"fe80::1c2b:3dff:fe4e:5a6b", "192.168.0.9", "::1", "127.0.0.1", "10.0.0.5", "127.0.0.1", "fd00::5"}));
  std::vector<std::string> texts;
  for (const auto& a : ordered) texts.push_back(a.text());
  EXPECT_EQ(texts, (std::vector<std::string>{"10.0.0.5", "127.0.0.1", "192.168.0.9", "::1", "fd00::5",
                                             "fe80::1c2b:3dff:fe4e:5a6b"}));

  // RFC 5952: lower case, the first longest run of two or more zero groups compressed, a lone
  // zero group written out.
  const std::vector<std::pair<std::string, std::string>> forms = {
      {"FE80:0:0:0:1C2B:3DFF:FE4E:5A6B", "fe80::1c2b:3dff:fe4e:5a6b"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:0db8:0000:0001:0001:0001:0001:0001", "2001:db8:0:1:1:1:1:1"},
      {"0:0:0:0:0:0:0:1", "::1"},
  };
  for (const auto& [in, out] : forms) EXPECT_EQ(IpAddress::parse(in)->text(), out) << in;
}

// Runs script inside a new network namespace, then the harness calls, and answers their lines.
std::vector<Json> calls_in_namespace(const std::string& script, const std::vector<std::string>& calls) {
  std::string inner;
  for (const auto& c : calls) inner += shell_quote(harness_path()) + " call " + c + "; ";
  const std::string cmd = "unshare -n sh -c " + shell_quote("set -e; ip link set lo up; " + script + "; " + inner) + " 2>&1";
  auto [rc, out] = shell(cmd);
  std::vector<Json> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    auto j = Json::parse(line, nullptr, false);
    if (!j.is_discarded() && j.is_object() && (j.contains("ok") || j.contains("err"))) lines.push_back(j);
  }
  EXPECT_EQ(lines.size(), calls.size()) << out;
  return lines;
}

TEST(LocalAddresses, ProgramAnswersEveryAddressOnceInOrder) {
  // 10.1.1.1 on two links, a private, a self-assigned and a unique-local address; the four veth
  // ends get link-local addresses from their fixed MAC addresses.
  const std::string script =
      "ip link add v0 type veth peer name v1; ip link add v2 type veth peer name v3; "
      "for i in 0 1 2 3; do ip link set v$i address 02:00:00:00:00:0$((i + 1)); done; "
      "ip addr add 10.1.1.1/24 dev v0; ip addr add 10.1.1.1/24 dev v2; ip addr add 192.168.50.2/24 dev v1; "
      "ip addr add 169.254.10.20/16 dev v3; ip addr add fd00::5/64 dev v0 nodad; "
      "for i in 0 1 2 3; do ip link set v$i up; done; "
      "for t in $(seq 100); do [ $(ip -6 addr show scope link | grep -c fe80) -eq 4 ] && break; sleep 0.05; done";
  auto lines = calls_in_namespace(script, {"get_local_interfaces '{}'", "start_smb_proxy '{}'"});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].dump(), Json({{"ok",
                                    {"10.1.1.1", "127.0.0.1", "169.254.10.20", "192.168.50.2", "::1", "fd00::5",
                                     "fe80::ff:fe00:1", "fe80::ff:fe00:2", "fe80::ff:fe00:3", "fe80::ff:fe00:4"}}})
                                 .dump());
  // The SMB proxy announces the LAN address chosen from the same list.
  EXPECT_EQ(lines[1].value("ok", Json()), "http://192.168.50.2:41236");
}

TEST(LocalAddresses, LoopbackOnly) {
  auto lines = calls_in_namespace("true", {"get_local_interfaces '{}'", "start_smb_proxy '{}'"});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].dump(), R"({"ok":["127.0.0.1","::1"]})");
  EXPECT_EQ(lines[1]["err"]["message"], "Failed to get LAN IP: No LAN IP found");
}

}  // namespace

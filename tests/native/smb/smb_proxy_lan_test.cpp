// The SMB proxy as a hostile host of the LAN meets it, from a network namespace of its own: 1,100
// connections opened and held against a program limited to 1,024 descriptors.
#include "../harness_client/lan_peer.hpp"
#include "commands/smb_scan/smb_state.hpp"
#include "smb_rig.hpp"

namespace {

using namespace velmar::testing;

// Another host opens 1,100 connections and holds them (half of them with half a request head),
// with the proxy's request limit raised so that nothing but the proxy's cap on connections closes
// them: the program keeps its descriptors, another device and the program's own player are served
// meanwhile, and the commands that start SMB workers still work.
TEST(SmbProxyFromAnotherHost, HeldConnectionsLeaveTheProgramItsDescriptors) {
  ASSERT_TRUE(raise_descriptor_limit(4096)) << "the test itself holds the other host's 1,100 connections";

  SambaServer server;
  const std::string data = random_bytes(300000, 7);
  write_file(server.guest() / "a.flac", data);
  server.start();
  PeerHost peer(20, 2);
  const int port = free_port();
  std::vector<std::string> env = server.harness_env(port);
  env.push_back("VELMAR_SMB_PROXY_REQUEST_LIMIT_MS=600000");
  Harness h(env, {"prlimit", "--nofile=1024:1024"});
  ASSERT_TRUE(h.call("start_smb_proxy").contains("ok"));
  const Json library{{"libraryId", "L"}, {"host", "127.0.0.1"}, {"port", server.port()},
                     {"share", "guest"},  {"username", ""},       {"password", ""}};
  ASSERT_TRUE(h.call("register_smb_credentials", library).contains("ok"));

  constexpr std::size_t kFlood = 1100;
  const std::vector<int> flood = peer.within(
      [&] { return hold_connections(peer.address(0), kLanAddress, port, kFlood, "GET /smb/L/a.flac HTTP/1.1\r\nHo"); });
  ASSERT_EQ(flood.size(), kFlood);

  // The proxy takes every connection and at once closes all but its share for one address.
  const std::size_t kept = velmar::smb::kProxyConnections.per_address;
  std::size_t closed = 0;
  EXPECT_TRUE(until([&] { return (closed = closed_by_server(flood)) >= kFlood - kept; }))
      << "closed by the proxy: " << closed << " of " << kFlood;
  EXPECT_LT(descriptors_of(h.pid()), 256u);

  const std::string url = "http://" + std::string(kLanAddress) + ":" + std::to_string(port) + "/smb/L/a.flac";
  auto other = peer.curl("--max-time 20 --interface " + peer.address(1) + " " + shell_quote(url));
  EXPECT_EQ(other.status, 200);
  EXPECT_TRUE(same_bytes(other.body, data));
  auto local = http_request(port, "/smb/L/a.flac", {"Range: bytes=1000-1999"});
  EXPECT_EQ(local.status, 206);
  EXPECT_TRUE(same_bytes(local.body, slice(data, 1000, 1000)));
  auto check = h.call("check_smb_connectivity", library);
  EXPECT_EQ(check.value("ok", Json()).dump(), R"({"status":"ok","code":null,"access":"anonymous"})") << check.dump();
  auto scan = h.call("scan_smb_share", library);
  EXPECT_TRUE(scan.contains("ok")) << scan.dump();
  for (int fd : flood) close(fd);
}

}  // namespace

// start_ssdp_raw_scan through the real program on a private LAN: minidlna, the program's own
// export service and scripted answerers reply to its search; and a machine with no network.
#include <set>

#include "../harness_client/lan_rig.hpp"

namespace {

using namespace velmar::testing;
using namespace std::chrono_literals;

::testing::Environment* const kLan = ::testing::AddGlobalTestEnvironment(new PrivateLan());

constexpr const char* kSearch =
    "M-SEARCH * HTTP/1.1\r\nHost: 239.255.255.250:1900\r\nMan: \"ssdp:discover\"\r\nST: upnp:rootdevice\r\nMX: "
    "2\r\n\r\n";

// Answers, by name, that a scripted device sends to every search, and what the interface is told.
struct Scripted {
  std::string datagram;
  std::optional<std::string> payload;  // nothing: not reported
};
const std::vector<Scripted> kScripted = {
    {"HTTP/1.1 200 OK\nLOCATION: http://10.200.0.1:9001/bare-lf.xml\nST: upnp:rootdevice\n\n", std::nullopt},
    {"HTTP/1.1 200 OK\r\nLOCATION: http://10.200.0.1:9002/d.xml\r\nST: first\r\nSERVER: S\r\nST: second\r\n"
     "USN: uuid:two-st\r\n\r\n",
     R"({"location":"http://10.200.0.1:9002/d.xml","search_target":"second","server":"S","usn":"uuid:two-st"})"},
    {"HTTP/1.1 200 OK\r\nLOCATION: http://10.200.0.1:9003/d.xml\r\nST: upnp:rootdevice\r\nUSN: uuid:no-server\r\n\r\n",
     R"({"location":"http://10.200.0.1:9003/d.xml","search_target":"upnp:rootdevice","server":"","usn":"uuid:no-server"})"},
    {"HTTP/1.1 200 OK\r\nlocation:   http://10.200.0.1:9004/lower.xml  \r\nst:upnp:rootdevice\r\n\r\n",
     R"({"location":"http://10.200.0.1:9004/lower.xml","search_target":"upnp:rootdevice","server":"","usn":""})"},
    // Only the first colon of a line splits; the status line is never looked at.
    {"NOT EVEN HTTP\r\nLOCATION: http://[fe80::1]:9005/a:b.xml\r\nSERVER: K\xC3\xB6nig \"quoted\"\r\n\r\n",
     "{\"location\":\"http://[fe80::1]:9005/a:b.xml\",\"search_target\":\"\",\"server\":\"K\xC3\xB6nig "
     "\\\"quoted\\\"\",\"usn\":\"\"}"},
    {"HTTP/1.1 200 OK\r\nLOCATION:\r\nST: upnp:rootdevice\r\n\r\n", std::nullopt},
    {"HTTP/1.1 200 OK\r\nLOCATION: http://10.200.0.1:9007/\xFF.xml\r\n\r\n", std::nullopt},
};

TEST(SsdpSearch, ReportsEveryAnswerWithALocationForFiveSeconds) {
  MiniDlna dlna;
  TempDir home;
  Harness h({"XDG_DATA_HOME=" + home.str()});
  // The program's own export service answers on the same port, but never this search.
  auto started = h.call("start_export_server",
                        {{"fullPath", (home.path() / "org.velmar.app/exports/sync-database.json").string()}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();

  UdpProbe device("0.0.0.0", 1900);
  device.join_ssdp_group();
  std::optional<std::pair<std::string, sockaddr_in>> search;
  std::thread answering([&] {
    auto deadline = std::chrono::steady_clock::now() + 8s;
    while (!search && std::chrono::steady_clock::now() < deadline) {
      auto got = device.receive(500ms);
      if (!got || got->first.rfind("M-SEARCH", 0) != 0 || got->first.find("upnp:rootdevice") == std::string::npos)
        continue;
      search = got;
      for (const auto& s : kScripted) device.send_to(got->second, s.datagram);
    }
  });

  const auto t0 = std::chrono::steady_clock::now();
  auto answer = h.call("start_ssdp_raw_scan");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  answering.join();
  EXPECT_EQ(answer.value("ok", Json(1)), nullptr) << answer.dump();
  EXPECT_GE(seconds, 5.0);
  EXPECT_LE(seconds, 5.3);

  // The search, byte for byte, from the primary address.
  ASSERT_TRUE(search);
  EXPECT_EQ(search->first, kSearch);
  EXPECT_EQ(search->first.size(), 101u);
  char from[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &search->second.sin_addr, from, sizeof from);
  EXPECT_STREQ(from, kLanAddress);
  const auto lines = h.log_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Multicast: Binding to local interface 10.200.0.1:0"), lines.end());

  std::multiset<std::string> reported, expected = {kMiniDlnaResponse};
  for (const auto& e : h.events())
    if (e.value("event", "") == "ssdp-response") reported.insert(e["payload"].get<std::string>());
  for (const auto& s : kScripted)
    if (s.payload) expected.insert(*s.payload);
  EXPECT_EQ(reported, expected);
}

TEST(SsdpSearch, NoNetworkReportsTheFailedSend) {
  // A namespace of its own with loopback only: no primary address and no route to the group.
  auto [rc, out] = shell("unshare -n sh -c " +
                         shell_quote("ip link set lo up; exec " + shell_quote(harness_path()) +
                                     " call start_ssdp_raw_scan '{}'") +
                         " 2>&1");
  const std::string text = "Failed to send M-SEARCH multicast packet: Network is unreachable (os error 101)";
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(out, "Multicast: Binding to local interface 0.0.0.0:0\n" + text + "\n" +
                     Json({{"event", "ssdp-error"}, {"payload", text}}).dump() + "\n" + Json({{"err", text}}).dump() +
                     "\n");
}

}  // namespace

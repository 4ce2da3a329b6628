// The export server as a hostile host of the LAN meets it, from a network namespace of its own: a
// body nested 60,000 deep, 1,100 connections held against a program limited to 1,024 descriptors,
// connections that send half a request or never read their answer, and wrong codes from 200
// addresses of the subnet.
#include <set>

#include "export_rig.hpp"

namespace {

using namespace velmar::testing;
using namespace std::chrono_literals;

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// "403" of "HTTP/1.1 403 Forbidden...", "" when nothing was answered.
std::string status_of(const std::string& answer) { return answer.size() >= 12 ? answer.substr(9, 3) : ""; }

TEST(ExportServerFromAnotherHost, DeeplyNestedBodiesAreRefusedBeforeAnyEvent) {
  PeerHost peer(20, 1);
  ExportRig rig;
  rig.start_ok();
  TempDir bodies;
  auto put_file = [&](const std::string& body) {
    const auto file = bodies.path() / "body.json";
    write_file(file, body);
    return "-X PUT -H 'Content-Type: application/json' --data-binary @" + shell_quote(file.string()) + " " +
           rig.with_code("/album");
  };
  // 60,000 brackets once ended the process; 20,000 got 503 after 10 s, as the interface failed.
  for (std::size_t depth : {60000u, 20000u, 257u}) {
    SCOPED_TRACE(depth);
    auto refused = peer.curl(put_file(nested(depth)));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, "Failed to parse the request body as JSON: the JSON text nests deeper than 256 levels");
    EXPECT_LT(refused.seconds, 5.0);
  }
  EXPECT_EQ(rig.count_events("album-received"), 0u);
  EXPECT_FALSE(rig.any_line_begins("PUT /album | albumId:"));

  // 256 levels reach the interface whole, from a program that is still there.
  auto deep = peer.curl_async(put_file(nested(256)));
  auto received = rig.event("album-received");
  ASSERT_TRUE(received) << deep.get().body;
  EXPECT_EQ((*received)["payload"].dump(), nested(256));
  rig.notify_album(true);
  EXPECT_EQ(deep.get().status, 200);
}

// The desktop's soft limit of 1,024 descriptors, and another host that opens 1,100 connections
// and holds them (half of them with half a head): the program keeps its descriptors for the rest
// of its work, and another device is served meanwhile.
TEST(ExportServerFromAnotherHost, HeldConnectionsLeaveTheProgramItsDescriptors) {
  ASSERT_TRUE(raise_descriptor_limit(4096)) << "the test itself holds the other host's 1,100 connections";

  PeerHost peer(20, 2);
  ExportRig rig({}, {"prlimit", "--nofile=1024:1024"});
  rig.start_ok();
  constexpr std::size_t kFlood = 1100;
  const std::vector<int> flood = peer.within(
      [&] { return hold_connections(peer.address(0), kLanAddress, 41235, kFlood, "GET /download/db HTTP/1.1\r\nHo"); });
  ASSERT_EQ(flood.size(), kFlood);

  // The server takes every connection and at once closes all but a few.
  std::size_t closed = 0;
  EXPECT_TRUE(until([&] { return (closed = closed_by_server(flood)) >= kFlood - 64; }))
      << "closed by the server: " << closed << " of " << kFlood;
  EXPECT_LT(descriptors_of(rig.h.pid()), 256u);

  // Another device downloads with the right code while the flood is held.
  auto download = peer.curl_async("--max-time 20 --interface " + peer.address(1) + " " + rig.with_code("/download/db"));
  if (rig.event("sync-data-requested")) {
    write_file(rig.document(), "{}");
    rig.notify_sync_ready();
  }
  auto served = download.get();
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, "{}");
  // The commands that open descriptors of their own still work.
  for (const auto* command : {"get_local_interfaces", "start_ssdp_raw_scan", "start_smb_proxy"}) {
    SCOPED_TRACE(command);
    auto answer = rig.h.call(command);
    EXPECT_TRUE(answer.contains("ok")) << answer.dump();
  }
  for (int fd : flood) close(fd);
}

// An idle connection, half a head, half a body and an answer nobody reads all end by themselves
// (the limits are set low here).
TEST(ExportServerFromAnotherHost, IdleHalfSentAndUnreadConnectionsEnd) {
  PeerHost peer(20, 1);
  ExportRig rig({"VELMAR_EXPORT_REQUEST_LIMIT_MS=500", "VELMAR_EXPORT_BODY_LIMIT_MS=500",
                 "VELMAR_EXPORT_WRITE_LIMIT_MS=500"});
  rig.start_ok();
  auto connect_there = [&] { return peer.within([&] { return connect_tcp(kLanAddress, 41235, peer.address(0)); }); };
  // Checks the code and nothing more: an accepted code gets 415, and the connection is kept alive.
  const std::string probe =
      "PUT /album?code=" + rig.code + " HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n\r\n";
  struct Row {
    std::string name;
    std::string sent;
    bool answered;
  };
  for (const auto& row : std::vector<Row>{
           {"idle", "", false},
           {"half a head", "GET /download/db?code=" + rig.code + " HTTP/1.1\r\nHost: x\r\n", false},
           {"half a body",
            "PUT /album?code=" + rig.code +
                " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"albumId\"",
            false},
           {"kept alive after an answer", probe, true}}) {
    SCOPED_TRACE(row.name);
    KeptAliveConnection conn(connect_there());
    ASSERT_TRUE(conn.connected());
    if (!row.sent.empty()) {
      ASSERT_TRUE(conn.send_request(row.sent));
    }
    if (row.answered) {
      auto answer = conn.read_answer();
      EXPECT_EQ(status_of(answer.value_or("")), "415");
    }
    EXPECT_TRUE(conn.ended_by_server());
  }
  EXPECT_EQ(rig.count_events("album-received") + rig.count_events("sync-data-requested"), 0u);

  // A download whose client takes nothing of the answer: the server lets go once its write stalls.
  write_file(rig.document(), "[" + std::string(64u << 20, ' ') + "]");
  const int unread = peer.within([&] {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to = UdpProbe::endpoint(kLanAddress, 41235);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return -1;
    const std::string get = "GET /download/db?code=" + rig.code + " HTTP/1.1\r\nHost: x\r\n\r\n";
    send(fd, get.data(), get.size(), MSG_NOSIGNAL);
    return fd;
  });
  ASSERT_GE(unread, 0);
  ASSERT_TRUE(rig.event("sync-data-requested"));
  rig.notify_sync_ready();
  auto established = [] { return shell("ss -Htn state established '( sport = :41235 )'").second; };
  EXPECT_TRUE(until([&] { return established().empty(); })) << established();
  KeptAliveConnection drained(unread);
  EXPECT_TRUE(drained.ended_by_server());

  // A whole request is still answered.
  KeptAliveConnection fresh(connect_there());
  ASSERT_TRUE(fresh.send_request(probe));
  EXPECT_EQ(status_of(fresh.read_answer().value_or("")), "415");
}

// A host that claims 200 addresses of the subnet and guesses once from each: the network's few
// wrong codes a minute are spent within the first guesses, and from then on every check is
// refused, the right code's too, until the window has passed; a restart's new code changes nothing.
TEST(ExportServerFromAnotherHost, WrongCodesFromManyAddressesSpendOneBudget) {
  PeerHost peer(20, 201);
  ExportRig rig;
  rig.start_ok();
  const std::string wrong = rig.code == "0000" ? "0001" : "0000";
  const std::string device = peer.address(200);
  auto get_from = [&](const std::string& from, const std::string& code) {
    return peer.within([&] {
      return raw_exchange(kLanAddress, 41235,
                          "GET /download/db?code=" + code + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 15s,
                          from);
    });
  };
  std::size_t wrong_answers = 0, refused = 0;
  std::set<std::string> others;
  const auto answers = peer.within([&] {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < 200; ++i)
      out.push_back(raw_exchange(kLanAddress, 41235,
                                 "GET /download/db?code=" + wrong + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                                 15s, peer.address(i)));
    return out;
  });
  std::smatch m;
  for (const auto& answer : answers) {
    const auto status = status_of(answer);
    if (status == "403") {
      ++wrong_answers;
    } else if (status == "429") {
      ++refused;
      ASSERT_TRUE(std::regex_search(answer, m, std::regex("\r\nRetry-After: ([0-9]+)\r\n"))) << answer;
      EXPECT_GE(std::stoi(m[1].str()), 1);
      EXPECT_LE(std::stoi(m[1].str()), 60);
    } else {
      others.insert(status);
    }
  }
  EXPECT_GE(wrong_answers, 1u);
  EXPECT_LE(wrong_answers, 5u) << "a few wrong codes a minute, from the whole network";
  EXPECT_EQ(refused, 200 - wrong_answers);
  EXPECT_TRUE(others.empty());
  EXPECT_TRUE(rig.wait_line("EXPORT SERVER | Too many wrong verification codes from the network"));

  // A device that never guessed, with the right code, on both routes.
  EXPECT_EQ(status_of(get_from(device, rig.code)), "429");
  auto put = peer.curl("--interface " + device + " -X PUT -H 'Content-Type: application/json' --data-binary '{}' " +
                       rig.with_code("/album"));
  EXPECT_EQ(put.status, 429);
  ASSERT_TRUE(put.header("Retry-After"));

  // The synced devices page's Restart: a new code, and still nothing opens.
  EXPECT_EQ(rig.h.call("stop_export_server").value("ok", Json(1)), nullptr);
  rig.start_ok();
  EXPECT_EQ(status_of(get_from(device, rig.code)), "429");
  EXPECT_EQ(rig.count_events("sync-data-requested") + rig.count_events("album-received"), 0u);
}

}  // namespace

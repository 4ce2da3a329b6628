// The export service's SSDP responder beside a real DLNA server on port 1900: which datagrams it
// answers, the exact answer, that only its own subnet is answered, and a real UPnP client.
#include "export_rig.hpp"

namespace {

using namespace velmar::testing;
using namespace std::chrono_literals;

constexpr const char* kTarget = "urn:velmar-org:service:export:1";

std::string expected_answer(const std::string& uuid) {
  return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=60\r\nLOCATION: http://10.200.0.1:41235/download/db\r\n"
         "ST: urn:velmar-org:service:export:1\r\nUSN: uuid:" +
         uuid + "::urn:velmar-org:service:export:1\r\nEXT:\r\n\r\n";
}

// The responder's answer among what one probe receives until deadline (minidlna answers some
// searches too).
std::optional<std::string> velmar_answer(UdpProbe& probe, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto got = probe.receive(left);
    if (!got) return std::nullopt;
    if (got->first.find("velmar-org") != std::string::npos) return got->first;
  }
}

TEST(MsearchResponder, AnswersItsSearchesBesideMiniDlna) {
  MiniDlna dlna;
  ExportRig rig;
  rig.start_ok();
  ASSERT_TRUE(rig.wait_line("MSearch: listening on 0.0.0.0:1900"));
  const std::string uuid = announced_uuid();
  ASSERT_EQ(uuid.size(), 36u);
  // The code the user compares is not written out with the listening line.
  const auto lines = rig.h.log_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "MSearch: listening on 0.0.0.0:1900"), lines.end());

  struct Row {
    std::string name;
    std::string datagram;
    bool answered;
  };
  const std::vector<Row> rows = {
      {"the export target", search_for(kTarget), true},
      // Answered with the export target in its ST line.
      {"ssdp:all", search_for("ssdp:all"), true},
      {"lower-case m-search", search_for(kTarget, "m-search"), false},
      {"NOTIFY naming the target",
       std::string("NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: ") + kTarget + "\r\nNTS: ssdp:alive\r\n\r\n",
       false},
      {"upnp:rootdevice", search_for("upnp:rootdevice"), false},
      {"version 2", search_for("urn:velmar-org:service:export:2"), false},
      // The test is containment: a further digit, or the target in another header, still counts.
      {"version 10", search_for("urn:velmar-org:service:export:10"), true},
      {"target in another header",
       std::string("M-SEARCH * HTTP/1.1\r\nST: upnp:rootdevice\r\nX-WANTS: ") + kTarget + "\r\n\r\n", true},
      {"not UTF-8", std::string("M-SEARCH * HTTP/1.1\r\nST: ssdp:all\r\nX: \xFF\r\n\r\n"), false},
  };
  for (const std::string destination : {"239.255.255.250", kLanAddress}) {
    SCOPED_TRACE(destination);
    // Every row from its own socket at once, so the rows that get no answer share one wait.
    std::vector<std::unique_ptr<UdpProbe>> probes;
    for (const auto& row : rows) {
      probes.push_back(std::make_unique<UdpProbe>());
      probes.back()->send(destination, 1900, row.datagram);
    }
    const auto sent = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(rows[i].name);
      auto answer = velmar_answer(*probes[i], sent + (rows[i].answered ? 3s : 1s));
      if (rows[i].answered) {
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, expected_answer(uuid));
      } else {
        EXPECT_FALSE(answer) << *answer;
      }
    }
  }

  // A sender of another subnet gets nothing.
  UdpProbe outsider("10.201.0.1");
  outsider.send(kLanAddress, 1900, search_for(kTarget));
  EXPECT_FALSE(velmar_answer(outsider, std::chrono::steady_clock::now() + 1s));

  // A real control point finds the service, and minidlna is still found beside it.
  auto [rc, found] = shell(std::string("gssdp-discover -i v0 -t ") + kTarget + " -n 1 2>&1");
  EXPECT_NE(found.find("USN:      uuid:" + uuid + "::" + kTarget), std::string::npos) << found;
  EXPECT_NE(found.find("Location: http://10.200.0.1:41235/download/db"), std::string::npos) << found;
  auto [rc2, dlna_found] = shell("gssdp-discover -i v0 -t upnp:rootdevice -n 1 2>&1");
  EXPECT_NE(dlna_found.find("Location: http://10.200.0.1:8200/rootDesc.xml"), std::string::npos) << dlna_found;
}

}  // namespace

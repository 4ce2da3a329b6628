// The export server through the real program: its start answer and lifecycle, both routes with
// every outcome and diagnostic line, and the verification code. curl is the other device; the test
// answers the program's events as the interface would. What a hostile host meets is in
// export_server_lan_test.cpp.
#include "export_rig.hpp"

namespace {

using namespace velmar::testing;

// 10.200.0.2 and 10.200.0.3 are two more addresses of this host on the LAN; 10.201.0.1 is a
// device of another subnet (which the SSDP responder does not answer).
::testing::Environment* const kLan = ::testing::AddGlobalTestEnvironment(
    new PrivateLan("ip addr add 10.200.0.2/24 dev v0; ip addr add 10.200.0.3/24 dev v0; ip addr add 10.201.0.1/24 dev v1;"));

TEST(ExportServer, StartAnswerAndLifecycle) {
  ExportRig rig;
  for (auto path : {"exports/sync-database.json", ""})
    EXPECT_EQ(rig.h.call("start_export_server", {{"fullPath", path}}).value("err", Json()),
              "Provided path is not absolute");
  EXPECT_EQ(rig.h.call("start_export_server", {{"fullPath", "/etc/passwd"}}).value("err", Json()),
            "Provided path is not the sync document");
  EXPECT_EQ(rig.h.call("start_export_server", Json::object()).value("err", Json()),
            "invalid args `fullPath` for command `start_export_server`: command start_export_server missing required "
            "key fullPath");

  // The document need not exist yet: it is read when a download asks for it.
  auto first = rig.start();
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  auto info = Json::parse(first["ok"].get<std::string>());
  std::vector<std::string> keys;
  for (auto& [k, v] : info.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "url"}));
  EXPECT_TRUE(std::regex_match(info["code"].get<std::string>(), std::regex("[0-9]{4}"))) << info.dump();
  EXPECT_EQ(info["url"], "http://10.200.0.1:41235/download/db");
  EXPECT_EQ(first["ok"].get<std::string>().find(' '), std::string::npos);
  rig.code = info["code"];
  const std::string first_uuid = announced_uuid();
  EXPECT_EQ(first_uuid.size(), 36u);

  // A second start is refused by the port and leaves the first server, its code and identity.
  EXPECT_EQ(rig.start().value("err", Json()), "Address already in use (os error 98)");
  EXPECT_EQ(announced_uuid(), first_uuid);
  auto download = rig.curl_async(rig.with_code("/download/db"));
  ASSERT_TRUE(rig.event("sync-data-requested"));
  velmar::testing::write_file(rig.document(), R"({"albums":[]})");
  rig.notify_sync_ready();
  EXPECT_EQ(download.get().status, 200);

  // Methods and paths the router does not serve, before any code is looked at.
  for (auto [args, status] : std::vector<std::pair<std::string, int>>{
           {"-X POST " + export_base() + "/album", 405},
           {export_base() + "/album", 405},
           {"-X PUT " + export_base() + "/download/db", 405},
           {"-X DELETE " + export_base() + "/download/db", 405},
           {export_base() + "/", 404},
           {export_base() + "/download", 404},
           {export_base() + "/download/db/", 404},
           {export_base() + "/album/1", 404}}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(curl(args).status, status);
  }
  EXPECT_EQ(curl("-X POST " + export_base() + "/album").header("Allow"), "PUT");

  // Stop closes the listener before it answers: a start at once binds, with a new identity.
  EXPECT_EQ(rig.h.call("stop_export_server").value("ok", Json(1)), nullptr);
  EXPECT_EQ(curl(rig.with_code("/download/db")).status, 0);  // refused: nothing listens
  auto again = rig.start();
  ASSERT_TRUE(again.contains("ok")) << again.dump();
  const std::string second_code = Json::parse(again["ok"].get<std::string>())["code"];
  const std::string second_uuid = announced_uuid();
  EXPECT_EQ(second_uuid.size(), 36u);
  EXPECT_NE(second_uuid, first_uuid);
  if (second_code != rig.code) {
    EXPECT_EQ(curl(rig.with_code("/download/db")).status, 403);
  }

  EXPECT_EQ(rig.h.call("stop_export_server").value("ok", Json(1)), nullptr);
  EXPECT_EQ(rig.h.call("stop_export_server").value("ok", Json(1)), nullptr);
  EXPECT_EQ(announced_uuid(std::chrono::seconds(1)), "");  // the responder has gone too
  // Nothing waits: the answers change nothing.
  EXPECT_EQ(rig.notify_sync_ready().value("ok", Json(1)), nullptr);
  EXPECT_EQ(rig.notify_album(true).value("ok", Json(1)), nullptr);
}

TEST(ExportServer, DownloadRoute) {
  ExportRig rig;
  rig.start_ok();

  // Without the code, or with a wrong one, nothing happens beyond the refusal.
  for (auto args : {shell_quote(export_base() + "/download/db"), rig.with_code("/download/db", "99999"),
                    std::string("-H 'X-VELMAR-CODE: x' ") + shell_quote(export_base() + "/download/db"),
                    std::string("-I ") + shell_quote(export_base() + "/download/db")}) {
    SCOPED_TRACE(args);
    auto refused = curl(args);
    EXPECT_EQ(refused.status, 403);
    if (args.rfind("-I", 0) != 0) {
      EXPECT_EQ(refused.body, "Verification code required");
    }
    EXPECT_EQ(refused.header("Content-Type"), "text/plain; charset=utf-8");
  }

  // The document is served as it is, JSON or not, with the code in the header this time.
  const std::string text = "not JSON at all: caf\xC3\xA9";
  auto get = rig.curl_async("-H 'X-VELMAR-CODE: " + rig.code + "' " + shell_quote(export_base() + "/download/db"));
  auto requested = rig.event("sync-data-requested");
  ASSERT_TRUE(requested);
  EXPECT_EQ(requested->dump(), R"({"event":"sync-data-requested","payload":null})");
  velmar::testing::write_file(rig.document(), text);
  rig.notify_sync_ready();
  auto served = get.get();
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, text);
  EXPECT_EQ(served.header("Content-Type"), "application/json");
  // The refusals above emitted nothing: this download's event was the first.
  EXPECT_EQ(rig.count_events("sync-data-requested"), 1u);
  rig.h.take_events();

  // HEAD runs the same hand-over and answers the same head without the body.
  auto head = std::async(std::launch::async, [&] {
    return raw_exchange(kLanAddress, 41235,
                        "HEAD /download/db?code=" + rig.code + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  });
  ASSERT_TRUE(rig.event("sync-data-requested"));
  rig.notify_sync_ready();
  EXPECT_EQ(head.get(), "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n");
  rig.h.take_events();

  // Unreadable documents: missing, and not UTF-8.
  struct Bad {
    std::optional<std::string> content;
    std::string line;
  };
  for (const auto& bad : {Bad{std::nullopt, "Error reading file: No such file or directory (os error 2)"},
                          Bad{std::string("{\"a\":\"\xFF\xFE\"}"), "Error reading file: stream did not contain valid UTF-8"}}) {
    SCOPED_TRACE(bad.line);
    std::filesystem::remove(rig.document());
    if (bad.content) velmar::testing::write_file(rig.document(), *bad.content);
    auto failing = rig.curl_async(rig.with_code("/download/db"));
    ASSERT_TRUE(rig.event("sync-data-requested"));
    rig.notify_sync_ready();
    auto answer = failing.get();
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body, "Error reading file");
    EXPECT_TRUE(rig.err_has(bad.line));
    rig.h.take_events();
  }

  // Two downloads: the second displaces the first, which is answered at once; the interface's
  // first answer then releases the second.
  velmar::testing::write_file(rig.document(), R"({"albums":[1]})");
  auto older = rig.curl_async(rig.with_code("/download/db"));
  ASSERT_TRUE(rig.event("sync-data-requested", 1));
  auto newer = rig.curl_async(rig.with_code("/download/db"));
  ASSERT_TRUE(rig.event("sync-data-requested", 2));
  auto displaced = older.get();
  EXPECT_EQ(displaced.status, 503);
  EXPECT_EQ(displaced.body, "Sync data not ready");
  EXPECT_LT(displaced.seconds, 2.0);
  EXPECT_TRUE(rig.wait_line("sync_ready_tx dropped without sending"));
  rig.notify_sync_ready();
  auto released = newer.get();
  EXPECT_EQ(released.status, 200);
  EXPECT_EQ(released.body, R"({"albums":[1]})");
  // The interface's second answer finds nothing waiting.
  EXPECT_EQ(rig.notify_sync_ready().value("ok", Json(1)), nullptr);
}

TEST(ExportServer, AlbumRoute) {
  ExportRig rig;
  rig.start_ok();
  const std::string put = "-X PUT -H 'Content-Type: application/json' ";
  auto put_body = [&](const std::string& body) {
    return rig.curl_async(put + "--data-binary " + shell_quote(body) + " " + rig.with_code("/album"));
  };

  // Refused before the body is looked at: no line, no event.
  auto no_code = curl(put + "--data-binary '{\"albumId\":\"X\"}' " + shell_quote(export_base() + "/album"));
  EXPECT_EQ(no_code.status, 403);
  auto as_text = curl("-X PUT -H 'Content-Type: text/plain' --data-binary '{\"albumId\":\"X\"}' " +
                      rig.with_code("/album"));
  EXPECT_EQ(as_text.status, 415);
  EXPECT_EQ(curl(put + "--data-binary '{\"albumId\":' " + rig.with_code("/album")).status, 400);

  struct Case {
    std::string body;
    bool found;
    int status;
    std::string response;
    std::string id;
  };
  const std::vector<Case> cases = {
      {R"({"albumId":"A1","title":"Kind of Blue","tracks":[1,2]})", true, 200, "", "A1"},
      {R"({"albumId":"A2"})", false, 404, "Album not found", "A2"},
      // A number is no album id for the logs, but the whole body still reaches the interface.
      {R"({"albumId":42,"title":"x"})", true, 200, "", "<unknown>"},
      {"null", false, 404, "Album not found", "<unknown>"},
      {R"([1,"two",{"three":3}])", true, 200, "", "<unknown>"},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto answer = put_body(c.body);
    auto received = rig.event("album-received", ++n);
    ASSERT_TRUE(received) << answer.get().body;
    EXPECT_EQ((*received)["payload"].dump(), Json::parse(c.body).dump());
    rig.notify_album(c.found);
    auto got = answer.get();
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.body, c.response);
    if (c.found) {
      EXPECT_FALSE(got.header("Content-Type"));
    }
    EXPECT_TRUE(rig.stdout_has("PUT /album | albumId: " + c.id));
    EXPECT_TRUE(rig.stdout_has(std::string("PUT /album | ") + (c.found ? "Updated OK: " : "Not found: ") + c.id));
  }
  // The three refusals wrote no line and sent no event.
  EXPECT_FALSE(rig.stdout_has("PUT /album | albumId: X"));
  EXPECT_EQ(rig.count_events("album-received"), cases.size());
  rig.h.take_events();

  // A body beyond 2 MiB is refused alike, announced by its length or met while read in chunks.
  TempDir big;
  write_file(big.path() / "body.json", "{\"albumId\":\"" + std::string(3u << 20, 'x') + "\"}");
  const std::string big_body = "--data-binary @" + shell_quote((big.path() / "body.json").string()) + " ";
  for (auto framing : {"", "-H 'Transfer-Encoding: chunked' "}) {
    SCOPED_TRACE(framing);
    auto refused = curl(put + framing + big_body + rig.with_code("/album"));
    EXPECT_EQ(refused.status, 413);
    EXPECT_EQ(refused.body, "Failed to buffer the request body: length limit exceeded");
  }
  EXPECT_EQ(rig.count_events("album-received"), 0u);

  // An album the desktop holds whose record it cannot store: the answer says what is wrong.
  auto invalid = put_body(R"({"albumId":"A5","title":7,"libraryIds":[]})");
  ASSERT_TRUE(rig.event("album-received"));
  rig.notify_album(false, "A5", "title is not a text");
  auto refused = invalid.get();
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "Invalid album record: title is not a text");
  EXPECT_EQ(refused.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_TRUE(rig.stdout_has("PUT /album | Invalid record: A5 | title is not a text"));
  rig.h.take_events();

  // An id with a line break cannot forge a line of the program's standard output.
  auto forged = put_body(R"({"albumId":"x\nPUT /album | Updated OK: forged"})");
  ASSERT_TRUE(rig.event("album-received"));
  rig.notify_album(true);
  EXPECT_EQ(forged.get().status, 200);
  EXPECT_TRUE(rig.stdout_has("PUT /album | Updated OK: x\\nPUT /album | Updated OK: forged"));
  EXPECT_FALSE(rig.any_line_begins("PUT /album | Updated OK: forged"));
  rig.h.take_events();

  // An answer that names another album completes nothing; the named one completes its own.
  auto tied = put_body(R"({"albumId":"A7"})");
  ASSERT_TRUE(rig.event("album-received"));
  EXPECT_EQ(rig.notify_album(true, "B9").value("ok", Json(1)), nullptr);
  EXPECT_EQ(tied.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  rig.notify_album(false, "A7");
  EXPECT_EQ(tied.get().status, 404);
  rig.h.take_events();

  // A newer update displaces the older, which is answered at once.
  auto older = put_body(R"({"albumId":"A3"})");
  ASSERT_TRUE(rig.event("album-received", 1));
  auto newer = put_body(R"({"albumId":"A4"})");
  ASSERT_TRUE(rig.event("album-received", 2));
  auto displaced = older.get();
  EXPECT_EQ(displaced.status, 503);
  EXPECT_EQ(displaced.body, "Update result not received");
  EXPECT_TRUE(rig.wait_line("PUT /album | album_update_tx dropped without sending"));
  rig.notify_album(true, "A4");
  EXPECT_EQ(newer.get().status, 200);
}

TEST(ExportServer, BothRoutesWaitTenSecondsForTheInterface) {
  ExportRig rig;
  rig.start_ok();
  // Neither is answered; running at the same time, they do not disturb each other.
  auto get = rig.curl_async(rig.with_code("/download/db"));
  auto put = rig.curl_async("-X PUT -H 'Content-Type: application/json' --data-binary '{\"albumId\":\"T\"}' " +
                            rig.with_code("/album"));
  auto download = get.get();
  auto update = put.get();
  EXPECT_EQ(download.status, 503);
  EXPECT_EQ(download.body, "Sync data timeout");
  EXPECT_GE(download.seconds, 10.0);
  EXPECT_LE(download.seconds, 10.5);
  EXPECT_EQ(update.status, 503);
  EXPECT_EQ(update.body, "Album update timeout");
  EXPECT_GE(update.seconds, 10.0);
  EXPECT_LE(update.seconds, 10.5);
  EXPECT_TRUE(rig.err_has("Timeout waiting for sync data"));
  EXPECT_TRUE(rig.err_has("PUT /album | Timeout waiting for update result"));

  // Late answers complete nothing, and the next requests are unaffected.
  rig.notify_sync_ready();
  rig.notify_album(true);
  rig.h.take_events();
  velmar::testing::write_file(rig.document(), "{}");
  auto next = rig.curl_async(rig.with_code("/download/db"));
  ASSERT_TRUE(rig.event("sync-data-requested"));
  rig.notify_sync_ready();
  EXPECT_EQ(next.get().status, 200);
}

// The synced devices page's Restart (stop, then start): connections kept alive from before it are
// ended, so the old code opens nothing any more; a request already in progress is still answered.
TEST(ExportServer, RestartEndsTheOldServersConnections) {
  ExportRig rig;
  rig.start_ok();
  const std::string old_code = rig.code;
  // Checks the code and nothing more: an accepted code gets 415, and the connection stays open.
  auto probe = [](const std::string& code) {
    return "PUT /album?code=" + code + " HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n\r\n";
  };
  auto status_of = [](const std::optional<std::string>& answer) { return answer ? answer->substr(0, 12) : "<none>"; };

  KeptAliveConnection idle, busy;
  ASSERT_TRUE(idle.connected() && busy.connected());
  ASSERT_TRUE(idle.send_request(probe(old_code)));
  EXPECT_EQ(status_of(idle.read_answer()), "HTTP/1.1 415");
  ASSERT_TRUE(busy.send_request("GET /download/db?code=" + old_code + " HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(rig.event("sync-data-requested"));

  EXPECT_EQ(rig.h.call("stop_export_server").value("ok", Json(1)), nullptr);
  rig.start_ok();

  // The download that was waiting gets its answer, and then its connection ends.
  velmar::testing::write_file(rig.document(), "{}");
  rig.notify_sync_ready();
  auto served = busy.read_answer();
  EXPECT_EQ(status_of(served), "HTTP/1.1 200");
  EXPECT_NE(served.value_or("").find("\r\nConnection: close\r\n"), std::string::npos) << served.value_or("");
  EXPECT_TRUE(busy.ended_by_server());

  // The idle connection has ended: the old code gets no answer on it.
  if (idle.send_request(probe(old_code))) {
    EXPECT_EQ(status_of(idle.read_answer()), "<none>");
  }
  EXPECT_TRUE(idle.ended_by_server());

  // A new connection is the new server's: the old code is refused, the new one accepted.
  KeptAliveConnection fresh;
  ASSERT_TRUE(fresh.connected());
  if (rig.code != old_code) {
    ASSERT_TRUE(fresh.send_request(probe(old_code)));
    EXPECT_EQ(status_of(fresh.read_answer()), "HTTP/1.1 403");
  }
  ASSERT_TRUE(fresh.send_request(probe(rig.code)));
  EXPECT_EQ(status_of(fresh.read_answer()), "HTTP/1.1 415");
}

}  // namespace

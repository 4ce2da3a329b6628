// The SMB proxy through the harness: routes, byte ranges (byte-compared with cmp), path refusals,
// credentials replaced and removed, start and stop, a server lost mid-stream, a hanging library.
#include <future>

#include "smb_rig.hpp"

namespace {

using namespace velmar::testing;
namespace fs = std::filesystem;

class SmbProxy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new SambaServer();
    big_ = random_bytes(5242880, 1);
    small_ = random_bytes(1000, 2);
    write_file(server_->guest() / "big.mp3", big_);
    huge_ = random_bytes(24u << 20, 4);
    write_file(server_->guest() / "huge.flac", huge_);
    write_file(server_->guest() / "k.flac", small_);
    write_file(server_->guest() / "e.mp3", "");
    write_file(server_->guest() / "A B" / "c#d.mp3", slice(big_, 0, 3000));
    write_file(server_->guest() / "Album" / "01.flac", small_);
    write_file(server_->user_dir() / "big.mp3", big_);
    server_->start();
    proxy_port_ = free_port();
    harness_ = new Harness(server_->harness_env(proxy_port_));
    auto started = harness_->call("start_smb_proxy");
    ASSERT_EQ(started.value("ok", Json()), "http://" + std::string(kLanAddress) + ":" + std::to_string(proxy_port_))
        << started.dump();
    register_library("L", "guest");
    register_library("P", "priv", kSmbUser, kSmbPassword);
  }
  static void TearDownTestSuite() {
    delete harness_;
    delete server_;
  }
  static void register_library(const std::string& id, const std::string& share, const std::string& user = "",
                               const std::string& password = "", int port = 0, const std::string& host = "127.0.0.1") {
    auto r = harness_->call("register_smb_credentials", Json{{"libraryId", id},
                                                             {"host", host},
                                                             {"port", port ? port : server_->port()},
                                                             {"share", share},
                                                             {"username", user},
                                                             {"password", password}});
    ASSERT_TRUE(r.contains("ok") && r["ok"].is_null()) << r.dump();
  }
  static HttpReply get(const std::string& target, const std::vector<std::string>& headers = {},
                       const std::string& method = "GET") {
    return http_request(proxy_port_, target, headers, method);
  }

  static SambaServer* server_;
  static Harness* harness_;
  static int proxy_port_;
  static std::string big_, small_, huge_;
};

SambaServer* SmbProxy::server_ = nullptr;
Harness* SmbProxy::harness_ = nullptr;
int SmbProxy::proxy_port_ = 0;
std::string SmbProxy::big_, SmbProxy::small_, SmbProxy::huge_;

TEST_F(SmbProxy, ByteRanges) {
  struct Case {
    std::string target;
    std::vector<std::string> headers;
    int status;
    std::string content_range;  // "" for none
    std::size_t start, length;  // of the file's bytes in the body
  };
  const std::string big = "/smb/L/big.mp3", k = "/smb/L/k.flac", e = "/smb/L/e.mp3";
  const Case cases[] = {
      {big, {}, 200, "", 0, 5242880},
      {big, {"Range: bytes=0-0"}, 206, "bytes 0-0/5242880", 0, 1},
      {big, {"Range: bytes=65536-131072"}, 206, "bytes 65536-131072/5242880", 65536, 65537},
      {big, {"Range: bytes=5000000-"}, 206, "bytes 5000000-5242879/5242880", 5000000, 242880},
      {k, {"Range: bytes=0-"}, 206, "bytes 0-999/1000", 0, 1000},
      {k, {"Range: bytes=100"}, 206, "bytes 100-999/1000", 100, 900},
      {k, {"Range: bytes=0-999999"}, 206, "bytes 0-999/1000", 0, 1000},
      {k, {"Range: bytes=1000-"}, 416, "bytes */1000", 0, 0},
      {k, {"Range: bytes=1000-2000"}, 416, "bytes */1000", 0, 0},
      {e, {"Range: bytes=0-0"}, 416, "bytes */0", 0, 0},
      {e, {}, 200, "", 0, 0},
      {k, {"Range: bytes=10-5"}, 200, "", 0, 1000},
      {k, {"Range: bytes=-500"}, 200, "", 0, 1000},
      {k, {"Range: Bytes=0-10"}, 200, "", 0, 1000},
      {k, {"Range: items=0-10"}, 200, "", 0, 1000},
      {k, {"Range: bytes=99999999999999999999-"}, 200, "", 0, 1000},
      {k, {"Range: bytes=0-1,5-6"}, 206, "bytes 0-999/1000", 0, 1000},
      {k, {"Range: bytes=5-x"}, 206, "bytes 5-999/1000", 5, 995},
      {k, {"Range: bytes=5--9"}, 206, "bytes 5-999/1000", 5, 995},
      {k, {"Range: bytes=+5-+9"}, 206, "bytes 5-9/1000", 5, 5},
      {k, {"Range: bytes=5-9", "Range: bytes=0-1"}, 206, "bytes 5-9/1000", 5, 5},
      // A Range holding DEL or another control character cannot be read: as if there were none,
      // also when a readable one follows it.
      {k, {"Range: bytes=0-10\x7f"}, 200, "", 0, 1000},
      {k, {"Range: bytes=\x7f" "5-9"}, 200, "", 0, 1000},
      {k, {"range: bytes=5-9\x01"}, 200, "", 0, 1000},
      {k, {"Range: bytes=5-9\x7f", "Range: bytes=0-1"}, 200, "", 0, 1000},
      {k, {"Range: bytes=5-\t"}, 206, "bytes 5-999/1000", 5, 995},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + (c.headers.empty() ? "" : c.headers[0]));
    auto r = get(c.target, c.headers);
    ASSERT_EQ(r.status, c.status);
    const std::string& file = c.target == big ? big_ : c.target == k ? small_ : std::string();
    if (c.status == 416) {
      EXPECT_EQ(r.headers["content-range"], c.content_range);
      EXPECT_TRUE(r.body.empty());
      continue;
    }
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.headers["content-length"], std::to_string(c.length));
    EXPECT_TRUE(same_bytes(r.body, slice(file, c.start, c.length)));
    if (c.status == 200) {
      EXPECT_EQ(r.headers["accept-ranges"], "bytes");
      EXPECT_EQ(r.headers.count("content-range"), 0u);
      EXPECT_EQ(std::vector<std::string>(r.header_order.begin(), r.header_order.begin() + 3),
                (std::vector<std::string>{"Content-Type", "Content-Length", "Accept-Ranges"}));
    } else {
      EXPECT_EQ(r.headers["content-range"], c.content_range);
      EXPECT_EQ(r.headers.count("accept-ranges"), 0u);
    }
  }
  auto spaced = get("/smb/L/A%20B/c%23d.mp3");
  EXPECT_EQ(spaced.status, 200);
  EXPECT_EQ(spaced.headers["content-type"], "audio/mpeg");
  EXPECT_TRUE(same_bytes(spaced.body, slice(big_, 0, 3000)));
  EXPECT_EQ(get("/smb/L/k.flac").headers["content-type"], "audio/flac");
  auto head = get(big, {}, "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-length"], "5242880");
  EXPECT_TRUE(head.body.empty());
}

TEST_F(SmbProxy, PathsCannotLeaveTheShare) {
  const std::pair<std::string, int> cases[] = {
      {"/smb/L/k%00.flac", 400},         {"/smb/L/../k.flac", 400},          {"/smb/L/Album/..%2F..%2Fx", 400},
      {"/smb/L/%2e%2e/k.flac", 400},     {"/smb/L/%5C..%5Ck.flac", 400},     {"/smb/L/Album\\..\\k.flac", 400},
      {"/smb/L/Album//01.flac", 400},    {"/smb/L/%252e%252e/k.flac", 404},  {"/smb/L/Album", 404},
      {"/smb/L/%ff.mp3", 400},
  };
  for (const auto& [target, status] : cases) {
    auto r = get(target);
    EXPECT_EQ(r.status, status) << target << ": " << r.body;
    EXPECT_EQ(r.headers["content-type"], "text/plain; charset=utf-8") << target;
  }
  auto dbl = get("/smb/L/%252e%252e/k.flac");
  EXPECT_EQ(dbl.body.rfind("File not found: ", 0), 0u) << dbl.body;
  // The proxy keeps serving after every refusal.
  EXPECT_EQ(get("/smb/L/Album/01.flac").status, 200);
}

TEST_F(SmbProxy, HealthStatusAndRoutes) {
  auto health = get("/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok");
  EXPECT_EQ(health.headers["content-type"], "text/plain; charset=utf-8");
  auto status = get("/smb/P");
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(status.headers["content-type"], "application/json");
  EXPECT_EQ(status.body, R"({"host":"127.0.0.1","library_id":"P","share":"priv","status":"ok"})");
  EXPECT_EQ(get("/smb/never").body, R"({"library_id":"never","status":"unknown"})");
  EXPECT_EQ(get("/").status, 404);
  EXPECT_EQ(get("/smb").status, 404);
  EXPECT_EQ(get("/smb/").status, 404);
  auto post = get("/health", {}, "POST");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.headers["allow"], "GET,HEAD");

  auto unknown = get("/smb/never/a.mp3");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "Unknown library");
  auto secured = get("/smb/P/big.mp3", {"Range: bytes=0-65535"});
  EXPECT_EQ(secured.status, 206);
  EXPECT_TRUE(same_bytes(secured.body, slice(big_, 0, 65536)));
  bool listed = false;
  for (const auto& line : harness_->log_lines()) {
    EXPECT_EQ(line.find(kSmbPassword), std::string::npos) << line;
    listed = listed || (line.find("SMB PROXY | Unknown library | requested=never available=[") != std::string::npos &&
                        line.find("\"P\"") != std::string::npos && line.rfind("Velmar | [ERROR] ", 0) == 0);
  }
  EXPECT_TRUE(listed);
}

// A library whose server is given by its IPv6 address, in brackets as the interface keeps it.
TEST_F(SmbProxy, IPv6Host) {
  register_library("V6", "guest", "", "", 0, "[::1]");
  EXPECT_EQ(get("/smb/V6").body, R"({"host":"[::1]","library_id":"V6","share":"guest","status":"ok"})");
  auto whole = get("/smb/V6/k.flac");
  ASSERT_EQ(whole.status, 200) << whole.body;
  EXPECT_TRUE(same_bytes(whole.body, small_));
  register_library("V6u", "priv", kSmbUser, kSmbPassword, 0, "[::1]");
  auto part = get("/smb/V6u/big.mp3", {"Range: bytes=65536-131071"});
  ASSERT_EQ(part.status, 206) << part.body;
  EXPECT_TRUE(same_bytes(part.body, slice(big_, 65536, 65536)));
}

TEST_F(SmbProxy, ReplacedAndRemovedCredentials) {
  register_library("R", "guest");
  EXPECT_EQ(get("/smb/R/k.flac").status, 200);
  // Replaced: the cached session goes with the old record.
  register_library("R", "priv");
  auto refused = get("/smb/R/big.mp3");
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body.rfind("All anonymous SMB connect attempts failed. Last error: ", 0), 0u) << refused.body;
  register_library("R", "priv", kSmbUser, kSmbPassword);
  EXPECT_EQ(get("/smb/R/big.mp3", {"Range: bytes=0-9"}).status, 206);
  // Removed: nothing of the library is reachable any more.
  EXPECT_EQ(harness_->call("remove_smb_credentials", Json{{"libraryId", "R"}}).value("ok", Json()), true);
  EXPECT_EQ(get("/smb/R/big.mp3").body, "Unknown library");
  EXPECT_EQ(get("/smb/R").body, R"({"library_id":"R","status":"unknown"})");
  EXPECT_EQ(harness_->call("remove_smb_credentials", Json{{"libraryId", "R"}}).value("ok", Json()), false);
}

// A library's session keeps a file open for a moment after a request, for the next request of it.
// Whatever happened to the file on the server in between, the next answer is the file as it is now.
TEST_F(SmbProxy, KeptFilesNeverServeAChangedFile) {
  const fs::path file = server_->guest() / "kept.flac";
  const std::string first = random_bytes(200000, 11), rewritten = random_bytes(150000, 12),
                    replacement = random_bytes(180000, 13);
  write_file(file, first);
  register_library("K", "guest");
  auto read_all = [](const std::string& range) { return get("/smb/K/kept.flac", {"Range: bytes=" + range}); };
  auto check = [&](const std::string& what, const std::string& expected) {
    SCOPED_TRACE(what);
    for (const std::string range : {"0-65535", "100000-", "65536-131071"}) {  // several requests of one file
      auto r = read_all(range);
      ASSERT_EQ(r.status, 206) << range << ": " << r.body;
      const std::size_t start = std::stoull(range), end = std::min<std::size_t>(
                                                         range.back() == '-' ? expected.size() : std::stoull(range.substr(range.find('-') + 1)) + 1,
                                                         expected.size());
      EXPECT_EQ(r.headers["content-range"], "bytes " + std::to_string(start) + "-" + std::to_string(end - 1) + "/" +
                                                std::to_string(expected.size()));
      EXPECT_TRUE(same_bytes(r.body, slice(expected, start, end - start))) << range;
    }
  };
  check("as written", first);
  // Rewritten in place, shorter: the handle would read the new bytes, but its size is stale.
  write_file(file, rewritten);
  check("rewritten in place", rewritten);
  // Replaced under its name: a handle kept from before still reads the old file.
  write_file(server_->guest() / "kept.flac.new", replacement);
  fs::rename(server_->guest() / "kept.flac.new", file);
  check("replaced by another file", replacement);
  // Deleted, then written anew.
  fs::remove(file);
  auto gone = read_all("0-9");
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body.rfind("File not found: ", 0), 0u) << gone.body;
  write_file(file, first);
  check("written anew", first);
  // New credentials for the library, naming another share with a file of the same name: nothing
  // kept by the old logon answers.
  write_file(server_->user_dir() / "kept.flac", rewritten);
  shell("chmod a+r " + shell_quote((server_->user_dir() / "kept.flac").string()));
  register_library("K", "priv", kSmbUser, kSmbPassword);
  check("after new credentials", rewritten);
}

TEST_F(SmbProxy, ParallelReadsOnTwoLibraries) {
  std::vector<std::future<HttpReply>> reads;
  for (int i = 0; i < 8; ++i)
    reads.push_back(std::async(std::launch::async, [i] { return get(i % 2 ? "/smb/L/big.mp3" : "/smb/P/big.mp3"); }));
  for (auto& f : reads) {
    auto r = f.get();
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.complete);
    EXPECT_TRUE(r.body == big_);
  }
}

// A connection that sends a request and then reads nothing (or only the first bytes) of the answer.
int open_request(int port, const std::string& target, int receive_buffer) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("cannot connect");
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
  send(s, req.data(), req.size(), MSG_NOSIGNAL);
  return s;
}

TEST_F(SmbProxy, StalledAndAbandonedStreamsDoNotHoldUpTheLibrary) {
  // A reader that stops reading keeps its own stream waiting, nothing else of the library.
  int stalled = open_request(proxy_port_, "/smb/L/big.mp3", 4096);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (int i = 0; i < 10; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    const std::string range = "Range: bytes=" + std::to_string(i * 100000) + "-" + std::to_string(i * 100000 + 99999);
    auto r = get("/smb/L/big.mp3", {range});
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    ASSERT_EQ(r.status, 206);
    EXPECT_TRUE(r.body == slice(big_, i * 100000, 100000));
  }
  // Readers that go away mid-body, more of them than a library has sessions: each stream stops,
  // its session comes back clean, and later bodies are whole and right.
  for (int i = 0; i < 12; ++i) {
    int s = open_request(proxy_port_, "/smb/L/big.mp3", 1 << 20);
    char buf[65536];
    std::size_t got = 0;
    while (got < 300000) {
      ssize_t n = recv(s, buf, sizeof buf, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    EXPECT_GE(got, 300000u);
    close(s);
  }
  auto whole = get("/smb/L/big.mp3");
  EXPECT_TRUE(whole.complete);
  EXPECT_TRUE(whole.body == big_);
  auto range = get("/smb/L/k.flac", {"Range: bytes=10-19"});
  EXPECT_TRUE(range.body == slice(small_, 10, 10));
  close(stalled);
}

// Reads until the head of the answer has arrived: the request then holds its library session.
void wait_for_head(int s) {
  timeval tv{30, 0};  // the test's own bound, so that a starved request fails rather than hangs
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string got;
  char c;
  while (got.find("\r\n\r\n") == std::string::npos && recv(s, &c, 1, 0) == 1) got.push_back(c);
  ASSERT_EQ(got.rfind("HTTP/1.1 200", 0), 0u) << got;
}

TEST_F(SmbProxy, ReadersThatStopReadingDoNotStarveTheirLibrary) {
  // More stalled readers than a library has sessions, each far behind the end of a large file.
  std::vector<int> stalled;
  for (int i = 0; i < 10; ++i) {
    stalled.push_back(open_request(proxy_port_, "/smb/L/huge.flac", 4096));
    wait_for_head(stalled.back());
  }
  // Other requests of the library are still answered, whole and right.
  for (int i = 0; i < 3; ++i) {
    auto r = std::async(std::launch::async, [i] {
      return get("/smb/L/huge.flac", {"Range: bytes=" + std::to_string(i * 1000000) + "-" + std::to_string(i * 1000000 + 199999)});
    });
    ASSERT_EQ(r.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "request " << i << " starved";
    auto reply = r.get();
    EXPECT_EQ(reply.status, 206);
    EXPECT_TRUE(reply.body == slice(huge_, i * 1000000, 200000));
  }
  // A stalled reader that reads on gets the rest of its file, byte for byte, from where it was.
  {
    std::string body;
    char buf[65536];
    for (;;) {
      ssize_t n = recv(stalled[0], buf, sizeof buf, 0);
      if (n <= 0) break;
      body.append(buf, static_cast<std::size_t>(n));
      if (body.size() >= huge_.size()) break;
    }
    EXPECT_EQ(body.size(), huge_.size());
    EXPECT_TRUE(body == huge_);
  }
  for (int s : stalled) close(s);
}

// Six rounds of changes to a file of the guest share, rewritten in place (every third time at the
// same size) or replaced under its name, each followed by requests of it through the proxy at port:
// every change shows in the next answer.
void expect_every_change_shown(const fs::path& guest, int port, const std::string& library, const std::string& name) {
  const fs::path file = guest / name;
  std::string expected;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::size_t size = round % 3 == 2 ? expected.size() : 100000 + 1000 * static_cast<std::size_t>(round);
    expected = random_bytes(size, 20 + round);
    if (round % 2) {
      write_file(guest / (name + ".new"), expected);
      fs::rename(guest / (name + ".new"), file);
    } else {
      write_file(file, expected);
    }
    for (int again = 0; again < 3; ++again) {
      auto r = http_request(port, "/smb/" + library + "/" + name, {"Range: bytes=50000-"});
      ASSERT_EQ(r.status, 206) << r.body;
      EXPECT_EQ(r.headers["content-range"],
                "bytes 50000-" + std::to_string(size - 1) + "/" + std::to_string(size));
      EXPECT_TRUE(same_bytes(r.body, slice(expected, 50000, size - 50000)));
    }
  }
}

// A kept file's look by name runs beside the read of the kept file (on the program's look thread,
// or on a second idle session of the library): every change of the file between two requests still
// shows in the next answer.
TEST_F(SmbProxy, KeptFilesLookedAtBesideTheirReadNeverServeAChangedFile) {
  register_library("S", "guest");
  {
    // Two requests at once: the library logs on a second session.
    int holding = open_request(proxy_port_, "/smb/S/big.mp3", 4096);
    wait_for_head(holding);
    EXPECT_EQ(get("/smb/S/k.flac", {"Range: bytes=0-9"}).status, 206);
    close(holding);
  }
  expect_every_change_shown(server_->guest(), proxy_port_, "S", "beside.flac");
}

// The same with the program's look thread switched off: every look runs on another session of the
// library, as it does while that thread is busy with another request's look.
TEST_F(SmbProxy, KeptFilesLookedAtByAnotherSessionNeverServeAChangedFile) {
  const int port = free_port();
  std::vector<std::string> env = server_->harness_env(port);
  env.push_back("VELMAR_SMB_LOOKS_IN_WORKERS=1");
  Harness h(env);
  ASSERT_TRUE(h.call("start_smb_proxy").contains("ok"));
  ASSERT_TRUE(h.call("register_smb_credentials", Json{{"libraryId", "W"}, {"host", "127.0.0.1"}, {"port", server_->port()},
                                                      {"share", "guest"}, {"username", ""}, {"password", ""}})
                  .contains("ok"));
  {
    int holding = open_request(port, "/smb/W/big.mp3", 4096);
    wait_for_head(holding);
    EXPECT_EQ(http_request(port, "/smb/W/k.flac", {"Range: bytes=0-9"}).status, 206);
    close(holding);
  }
  expect_every_change_shown(server_->guest(), port, "W", "elsewhere.flac");
}

TEST_F(SmbProxy, HangingLibraryDoesNotDelayAnother) {
  SilentListener silent;
  register_library("H", "guest", "", "", silent.port());
  auto hung = std::async(std::launch::async, [] { return get("/smb/H/a.mp3"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int i = 0; i < 20; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = get("/smb/L/big.mp3", {"Range: bytes=" + std::to_string(i * 65536) + "-" + std::to_string(i * 65536 + 65535)});
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXPECT_EQ(r.status, 206);
  }
  EXPECT_EQ(hung.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);  // still waiting for its server
  silent.close();  // rather than wait out the SMB client's time limit for each logon attempt
  auto r = hung.get();
  EXPECT_EQ(r.status, 500);
}

TEST(SmbProxyServer, ServerStoppedMidStreamCutsTheResponse) {
  SambaServer server;
  const std::string data = random_bytes(64u << 20, 3);
  write_file(server.guest() / "long.flac", data);
  server.start();
  const int port = free_port();
  Harness h(server.harness_env(port));
  ASSERT_TRUE(h.call("start_smb_proxy").contains("ok"));
  h.call("register_smb_credentials", Json{{"libraryId", "M"}, {"host", "127.0.0.1"}, {"port", server.port()},
                                          {"share", "guest"}, {"username", ""}, {"password", ""}});
  auto r = http_request(port, "/smb/M/long.flac", {}, "GET", 1u << 20, [&] { server.stop(); });
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["content-length"], std::to_string(data.size()));
  EXPECT_FALSE(r.complete);
  EXPECT_LT(r.body.size(), data.size());
  EXPECT_TRUE(r.body == slice(data, 0, r.body.size()));
}

// A connection that reads or sends nothing is closed after the request limit (set low here).
TEST(SmbProxyServer, IdleAndHalfSentRequestsAreClosed) {
  TempDir home;
  const int port = free_port();
  Harness h({"HOME=" + home.str(), "SMB_PROXY_PORT=" + std::to_string(port), "VELMAR_SMB_PROXY_REQUEST_LIMIT_MS=500"});
  ASSERT_TRUE(h.call("start_smb_proxy").contains("ok"));
  auto connect_to = [&] {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    timeval tv{20, 0};  // the test's own bound: the proxy must close well before
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return s;
  };
  int idle = connect_to();
  int half = connect_to();
  const std::string part = "GET /health HTTP/1.1\r\nHost: localhost\r\n";
  send(half, part.data(), part.size(), MSG_NOSIGNAL);
  char c;
  EXPECT_EQ(recv(idle, &c, 1, 0), 0);  // closed by the proxy, not by the test's bound
  EXPECT_EQ(recv(half, &c, 1, 0), 0);
  close(idle);
  close(half);
  // A whole request is still answered.
  EXPECT_EQ(http_request(port, "/health").body, "ok");
}

// What a request names comes from any host of the network, with no code: in the log it is
// escaped, so a line break in it cannot start a line of its own.
TEST(SmbProxyServer, RequestTextsCannotForgeLogLines) {
  TempDir home;
  const int port = free_port();
  Harness h({"HOME=" + home.str(), "SMB_PROXY_PORT=" + std::to_string(port)});
  ASSERT_TRUE(h.call("start_smb_proxy").contains("ok"));
  auto r = http_request(port, "/smb/x%0AVelmar%20%7C%20%5BERROR%5D%20forged%20line/a.flac");
  EXPECT_EQ(r.status, 404);
  EXPECT_TRUE(h.wait_line("Velmar | [ERROR] SMB PROXY | Unknown library | requested=x\\nVelmar | [ERROR] forged line",
                          std::chrono::seconds(15)));
  for (const auto& line : h.log_lines()) EXPECT_NE(line.rfind("Velmar | [ERROR] forged line", 0), 0u) << line;
}

// Any file request starts the library's worker processes; none of them may keep the listening
// socket, or the next start cannot bind the port.
TEST(SmbProxyServer, RestartsRightAfterFileRequests) {
  SambaServer server;
  const std::string data = random_bytes(300000, 5);
  write_file(server.guest() / "a.flac", data);
  server.start();
  const int port = free_port();
  Harness h(server.harness_env(port));
  auto url = h.call("start_smb_proxy").value("ok", Json());
  ASSERT_TRUE(url.is_string());
  h.call("register_smb_credentials", Json{{"libraryId", "R"}, {"host", "127.0.0.1"}, {"port", server.port()},
                                          {"share", "guest"}, {"username", ""}, {"password", ""}});
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Two at once, so the library has more than one worker.
    auto other = std::async(std::launch::async, [&] { return http_request(port, "/smb/R/a.flac"); });
    EXPECT_TRUE(http_request(port, "/smb/R/a.flac").body == data);
    EXPECT_TRUE(other.get().body == data);
    EXPECT_EQ(h.call("stop_smb_proxy").value("ok", Json()), true);
    // Stopped means the port is free at once: nothing listens, and a start binds it again.
    EXPECT_THROW(http_request(port, "/health"), std::runtime_error);
    EXPECT_EQ(h.call("start_smb_proxy").value("ok", Json()), url);
    EXPECT_EQ(http_request(port, "/health").body, "ok");
  }
}

TEST(SmbProxyServer, StartAndStop) {
  TempDir home;
  const int port = free_port();
  const std::string url = "http://" + std::string(kLanAddress) + ":" + std::to_string(port);
  {
    Harness h({"HOME=" + home.str(), "SMB_PROXY_PORT=" + std::to_string(port)});
    EXPECT_EQ(h.call("stop_smb_proxy").value("ok", Json()), false);
    EXPECT_EQ(h.call("start_smb_proxy").value("ok", Json()), url);
    EXPECT_EQ(h.call("start_smb_proxy").value("ok", Json()), url);
    h.call("register_smb_credentials", Json{{"libraryId", "S"}, {"host", "h"}, {"share", "s"}, {"username", "u"},
                                            {"password", "p"}});
    EXPECT_EQ(http_request(port, "/health").body, "ok");

    // Another holder of the port.
    Harness other({"HOME=" + home.str(), "SMB_PROXY_PORT=" + std::to_string(port)});
    auto busy = other.call("start_smb_proxy");
    const Json expected = {{"context", "smb_scan"},
                           {"message", "Failed to bind proxy: Address already in use (os error 98)"},
                           {"source", "core"}};
    EXPECT_EQ(busy.value("err", Json()).dump(), expected.dump());

    EXPECT_EQ(h.call("stop_smb_proxy").value("ok", Json()), true);
    EXPECT_EQ(h.call("stop_smb_proxy").value("ok", Json()), false);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_THROW(http_request(port, "/health"), std::runtime_error);
    EXPECT_EQ(h.call("start_smb_proxy").value("ok", Json()), url);
    // Records registered before the stop are still known.
    EXPECT_EQ(http_request(port, "/smb/S").body, R"({"host":"h","library_id":"S","share":"s","status":"ok"})");
  }
  Harness bad_port({"HOME=" + home.str(), "SMB_PROXY_PORT=abc"});
  EXPECT_EQ(bad_port.call("start_smb_proxy")["err"]["message"], "Failed to bind proxy: invalid port value");
  // A namespace of its own with loopback only: no LAN address to announce.
  Harness no_lan({"HOME=" + home.str(), "SMB_PROXY_PORT=" + std::to_string(port)}, {"unshare", "-n"});
  EXPECT_EQ(no_lan.call("start_smb_proxy")["err"]["message"], "Failed to get LAN IP: No LAN IP found");
}

}  // namespace

// Share scans and connectivity checks through the harness against a real smbd.
#include <fstream>
#include <map>
#include <set>

#include "smb_rig.hpp"

namespace {

using namespace velmar::testing;
namespace fs = std::filesystem;

::testing::Environment* const kNamespace = ::testing::AddGlobalTestEnvironment(new NetNamespace);

// One smbd and one running program serve the whole suite. The tests only read the shares, so they
// do not depend on each other's order.
class SmbShares : public ::testing::Test {
 protected:
  // The server object knows its folders before smbd runs, so the shares are filled first, then the
  // server is started, and the program comes last.
  static void SetUpTestSuite() {
    // These shares are added to "guest" and "priv", which the tests also use. All three are open
    // to guests, so a scan of them needs no user name.
    server_ = new SambaServer(
        "[locked]\npath = @ROOT@/locked\nguest ok = yes\nread only = yes\n"
        "[empty]\npath = @ROOT@/empty\nguest ok = yes\nread only = yes\n"
        "[many]\npath = @ROOT@/many\nguest ok = yes\nread only = yes\n");
    const fs::path g = server_->guest();
    // The Edge names probe how an audio file is recognised: upper and mixed case, a bare "flac", a
    // name that is only ".mp3", a "._" prefix, and endings that must not count (".part", ".txt", a
    // final dot). "d.flac" is a folder with an audio ending, and "Only Sub" holds nothing but
    // another folder. One byte of content is enough, since the scan goes by names.
    for (const auto& f : {"a.mp3", "cover.jpg", "Album/01.flac", "Album/CD2/01.flac", "Edge/TRACK.MP3", "Edge/Song.Flac",
                          "Edge/flac", "Edge/.mp3", "Edge/._track.mp3", "Edge/track.mp3.part", "Edge/notes.txt",
                          "Edge/ends.", "Edge/d.flac/in.ogg", "A B/c#d 1.mp3", "Only Sub/Deep/x.wv"})
      write_file(g / f, "x");
    write_file(server_->user_dir() / "A" / "x.ogg", "x");
    write_file(server_->root() / "locked" / "Open" / "a.mp3", "x");
    write_file(server_->root() / "locked" / "Shut" / "b.mp3", "x");
    // A folder without audio, so that "empty" still has something to walk into.
    fs::create_directories(server_->root() / "empty" / "Sub");
    const fs::path many = server_->root() / "many" / many_folder();
    fs::create_directories(many);
    // The number is always six digits, which makes each name 6 + 230 + 5 = 241 characters, within
    // the 255 bytes that common Linux file systems allow. The temporary stream creates an empty
    // file and closes it at once.
    for (std::size_t i = 0; i < kManyFiles; ++i)
      std::ofstream(many / (std::to_string(100000 + i) + std::string(230, 'n') + ".flac"));
    server_->start();
    // Guests are "nobody": a root-owned folder without permissions is closed to them.
    chmod((server_->root() / "locked" / "Shut").c_str(), 0700);
    harness_ = new Harness({"HOME=" + server_->home()});
  }
  static void TearDownTestSuite() {
    // The reverse of the start order: the program goes before the server it talks to.
    delete harness_;
    delete server_;
  }

  // Without a user the name and password are sent as empty strings, not left out. That asks for an
  // anonymous logon, while a missing key is an argument error (see ArgumentsAreChecked).
  static Json creds(const std::string& share, const std::string& user = "", const std::string& password = "") {
    return Json{{"libraryId", "lib-" + share}, {"host", "127.0.0.1"}, {"port", server_->port()},
                {"share", share},            {"username", user},    {"password", password}};
  }
  static std::map<std::string, std::set<std::string>> folders(const Json& answer) {
    std::map<std::string, std::set<std::string>> out;
    // The answer is const, and [] on a missing key of a const nlohmann value is undefined, so
    // callers assert "ok" first.
    for (const auto& f : answer["ok"]["folders"]) {
      std::set<std::string> items;
      for (const auto& i : f["items"]) {
        // An item's id must equal its path, so the text below needs only one of the two.
        EXPECT_EQ(i["id"], i["path"]);
        items.insert(i["path"].get<std::string>() + "|" + i["title"].get<std::string>());
      }
      out[f["id"].get<std::string>() + "|" + f["title"].get<std::string>() + "|" + f["path"].get<std::string>()] = items;
    }
    return out;
  }

  // Enough to pass 64 MiB (67,108,864 bytes). The folder path is 10 * 240 + 9 = 2,409 characters
  // and a file path 2,409 + 1 + 241 = 2,651. Each item carries that path twice, as id and path,
  // plus the title: 12,500 * (2 * 2,651 + 241) is about 69.3 million bytes before punctuation.
  // Fewer files or shorter names can drop below the mark.
  static constexpr std::size_t kManyFiles = 12500;
  // Ten folders deep, each name 240 characters long.
  static std::string many_folder() {
    std::string path;
    for (int level = 0; level < 10; ++level) path += (level ? "/" : "") + std::to_string(level) + std::string(239, 'd');
    return path;
  }

  static SambaServer* server_;
  static Harness* harness_;
};

SambaServer* SmbShares::server_ = nullptr;
Harness* SmbShares::harness_ = nullptr;

TEST_F(SmbShares, GuestShareScan) {
  auto answer = harness_->call("scan_smb_share", creds("guest"));
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  const std::string p = "smb://127.0.0.1/guest";
  // Ids keep spaces and "#" as they are, without percent escapes. "Only Sub" has no record of its
  // own because it holds no audio directly; only its subfolder Deep appears. The comparison is
  // exact, so a listed cover.jpg or notes.txt would fail it.
  std::map<std::string, std::set<std::string>> expected = {
      {p + "|.|.", {"a.mp3|a.mp3"}},
      {p + "/Album|Album|Album", {"Album/01.flac|01.flac"}},
      {p + "/Album/CD2|CD2|Album/CD2", {"Album/CD2/01.flac|01.flac"}},
      {p + "/Edge|Edge|Edge",
       {"Edge/TRACK.MP3|TRACK.MP3", "Edge/Song.Flac|Song.Flac", "Edge/flac|flac", "Edge/.mp3|.mp3",
        "Edge/._track.mp3|._track.mp3"}},
      {p + "/Edge/d.flac|d.flac|Edge/d.flac", {"Edge/d.flac/in.ogg|in.ogg"}},
      {p + "/A B|A B|A B", {"A B/c#d 1.mp3|c#d 1.mp3"}},
      {p + "/Only Sub/Deep|Deep|Only Sub/Deep", {"Only Sub/Deep/x.wv|x.wv"}},
  };
  EXPECT_EQ(folders(answer), expected);
  // Key order of the records.
  const auto& first = answer["ok"]["folders"][0];
  // folders() looks fields up by name and cannot see their order, so the record is walked here.
  std::vector<std::string> keys;
  for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "path", "items"}));
}

TEST_F(SmbShares, PasswordShareScan) {
  auto answer = harness_->call("scan_smb_share", creds("priv", kSmbUser, kSmbPassword));
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  const std::map<std::string, std::set<std::string>> expected = {{"smb://127.0.0.1/priv/A|A|A", {"A/x.ogg|x.ogg"}}};
  EXPECT_EQ(folders(answer), expected);

  // No user name means anonymous attempts, and the error reports the last of them.
  auto refused = harness_->call("scan_smb_share", creds("priv"));
  ASSERT_TRUE(refused.contains("err")) << refused.dump();
  EXPECT_EQ(refused["err"]["context"], "smb_scan");
  // rfind with position 0 yields 0 only if the message starts with this text; whatever follows it
  // is left open.
  EXPECT_EQ(refused["err"]["message"].get<std::string>().rfind(
                "All anonymous SMB connect attempts failed. Last error: Logon Failure", 0),
            0u)
      << refused.dump();

  // With a user name the failure has another opening, without the word "anonymous".
  auto wrong = harness_->call("scan_smb_share", creds("priv", kSmbUser, "not-it"));
  ASSERT_TRUE(wrong.contains("err"));
  EXPECT_EQ(wrong["err"]["message"].get<std::string>().rfind("SMB connect failed: ", 0), 0u);
  // The whole answer is searched, so the password may not turn up in any field.
  EXPECT_EQ(wrong.dump().find("not-it"), std::string::npos);
}

TEST_F(SmbShares, EmptyShareAndUnreadableFolder) {
  auto empty = harness_->call("scan_smb_share", creds("empty"));
  // If the scan failed, value() gives null instead of throwing, and the comparison fails with the
  // full answer printed.
  EXPECT_EQ(empty.value("ok", Json()).dump(), R"({"folders":[]})") << empty.dump();

  // One closed folder fails the whole scan: Open/a.mp3 is readable, yet no partial list comes
  // back. The folder is named relative to the share.
  auto locked = harness_->call("scan_smb_share", creds("locked"));
  ASSERT_TRUE(locked.contains("err")) << locked.dump();
  const Json expected = {{"context", "smb_scan"},
                         {"message", "Failed to open directory 'Shut': Access Denied (0xc0000022)"},
                         {"source", "core"}};
  EXPECT_EQ(locked["err"].dump(), expected.dump());
}

TEST_F(SmbShares, ArgumentsAreChecked) {
  auto c = creds("guest");
  // Ports are 16 bits wide, so 65535 is the largest that fits.
  c["port"] = 70000;
  auto big = harness_->call("scan_smb_share", c);
  // Argument errors are a plain string, unlike the scan's own failures, which carry context,
  // message and source.
  EXPECT_EQ(big["err"], "invalid args `port` for command `scan_smb_share`: invalid value: integer `70000`, expected u16");
  c = creds("guest");
  c.erase("username");
  auto missing = harness_->call("register_smb_credentials", c);
  EXPECT_EQ(missing["err"], "invalid args `username` for command `register_smb_credentials`: command "
                            "register_smb_credentials missing required key username");
}

// "credentials_required" appears in two places. As the access of an "ok" answer it means that the
// share exists but wants a logon and none was offered; as the code of an error it means that the
// offered user was refused.
TEST_F(SmbShares, ConnectivityTable) {
  SilentListener silent;
  const int closed = free_port();
  struct Row {
    const char* what;
    Json args;
    const char* expected;
  };
  // The user name and password are left out here, which this command accepts as an anonymous
  // check.
  auto base = [&](const std::string& share, int port) {
    return Json{{"host", "127.0.0.1"}, {"share", share}, {"port", port}};
  };
  // Takes its object by value, so the caller's arguments stay without a user.
  auto with_user = [&](Json j, const std::string& user, const std::string& pw) {
    j["username"] = user;
    j["password"] = pw;
    return j;
  };
  Json unresolvable = base("guest", server_->port());
  // The .invalid domain is reserved and never resolves, whatever DNS the machine uses.
  unresolvable["host"] = "no-such-host.invalid";
  Json bad_address = base("guest", server_->port());
  // A slash cannot be part of a server name, so this is an address error and not an unreachable
  // host.
  bad_address["host"] = "nas/share";
  const Row rows[] = {
      {"guest", base("guest", server_->port()), R"({"status":"ok","code":null,"access":"anonymous"})"},
      {"good user", with_user(base("priv", server_->port()), kSmbUser, kSmbPassword),
       R"({"status":"ok","code":null,"access":"authenticated"})"},
      {"wrong password", with_user(base("priv", server_->port()), kSmbUser, "wrong"),
       R"({"status":"error","code":"credentials_required","access":null})"},
      {"no user on a password share", base("priv", server_->port()),
       R"({"status":"ok","code":null,"access":"credentials_required"})"},
      {"empty user with a password", with_user(base("priv", server_->port()), "", kSmbPassword),
       R"({"status":"ok","code":null,"access":"credentials_required"})"},
      {"missing share", base("nothing-here", server_->port()),
       R"({"status":"error","code":"share_not_found","access":null})"},
      {"closed port", base("guest", closed), R"({"status":"error","code":"network_unreachable","access":null})"},
      {"unresolvable host", unresolvable, R"({"status":"error","code":"network_unreachable","access":null})"},
      {"invalid address", bad_address, R"({"status":"error","code":"invalid_address","access":null})"},
      // A user name of blanks is a user name: one logon with it, and the server's answer decides
      // (this server maps unknown users to its guest, and the password share refuses the guest).
      {"blank user, guest share", with_user(base("guest", server_->port()), " ", ""),
       R"({"status":"ok","code":null,"access":"authenticated"})"},
      {"two blanks, guest share", with_user(base("guest", server_->port()), "  ", ""),
       R"({"status":"ok","code":null,"access":"authenticated"})"},
      {"blank user, password share", with_user(base("priv", server_->port()), " ", ""),
       R"({"status":"error","code":"credentials_required","access":null})"},
      // An empty password with a user name is sent too, and refused by the server.
      {"good user, empty password", with_user(base("priv", server_->port()), kSmbUser, ""),
       R"({"status":"error","code":"credentials_required","access":null})"},
  };
  for (const auto& row : rows) {
    auto answer = harness_->call("check_smb_connectivity", row.args);
    EXPECT_EQ(answer.value("ok", Json()).dump(), row.expected) << row.what << ": " << answer.dump();
  }
  // What the SMB client says at every logon is not the log's business.
  for (const auto& line : harness_->log_lines()) {
    EXPECT_EQ(line.find("Using workgroup"), std::string::npos) << line;
    EXPECT_EQ(line.find("Using netbios name"), std::string::npos) << line;
  }
}

// Unlike the closed port in the table, this one takes the connection and then says nothing, so
// only a time limit can end the wait. Both are reported as the same failure.
TEST_F(SmbShares, SilentListenerAnswersWithinTheTimeout) {
  SilentListener silent;
  auto t0 = std::chrono::steady_clock::now();
  auto answer = harness_->call("check_smb_connectivity", Json{{"host", "127.0.0.1"},
                                                             {"share", "guest"},
                                                             {"port", silent.port()},
                                                             {"username", "someone"},
                                                             {"password", "x"}});
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(answer.value("ok", Json()).dump(), R"({"status":"error","code":"network_unreachable","access":null})");
  // One attempt with a user name, bounded by the SMB client's own time limit (20 s).
  EXPECT_LT(took, std::chrono::seconds(40));
}

// A server whose disks spin up says nothing for 7 s after the first connection: the check and the
// scan wait for it (each with a user name: one logon attempt, which a shorter limit would fail).
TEST_F(SmbShares, SlowServerIsWaitedFor) {
  // Both requests go through the relay's port and not smbd's own; otherwise nothing would be
  // delayed.
  SlowRelay relay(server_->port(), std::chrono::seconds(7));
  Json check{{"host", "127.0.0.1"}, {"share", "priv"}, {"port", relay.port()}, {"username", kSmbUser}, {"password", kSmbPassword}};
  Json scan = creds("priv", kSmbUser, kSmbPassword);
  scan["port"] = relay.port();
  const auto t0 = std::chrono::steady_clock::now();
  // Both requests are under way at once, and the ids match each answer to its request, whichever
  // finishes first.
  const int check_id = harness_->next_id(), scan_id = harness_->next_id();
  harness_->send("check_smb_connectivity", check, check_id);
  harness_->send("scan_smb_share", scan, scan_id);
  auto checked = harness_->wait(check_id, std::chrono::seconds(60));
  auto scanned = harness_->wait(scan_id, std::chrono::seconds(60));
  // Proves that the relay really held the answers back; without the delay the checks below would
  // pass and show nothing about waiting.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::seconds(7));
  EXPECT_EQ(checked.value("ok", Json()).dump(), R"({"status":"ok","code":null,"access":"authenticated"})") << checked.dump();
  ASSERT_TRUE(scanned.contains("ok")) << scanned.dump();
  const std::map<std::string, std::set<std::string>> expected = {{"smb://127.0.0.1/priv/A|A|A", {"A/x.ogg|x.ogg"}}};
  EXPECT_EQ(folders(scanned), expected);
}

// A server given by its IPv6 address: smbd listens on ::1 too. The interface keeps the address in
// brackets, as the URL of the share has it; the bare form and an IPv4 address written as IPv6 are
// taken too.
TEST_F(SmbShares, IPv6Addresses) {
  struct Row {
    const char* host;
    const char* share;
    const char* user;
    const char* expected;
  };
  const Row rows[] = {
      {"[::1]", "guest", "", R"({"status":"ok","code":null,"access":"anonymous"})"},
      {"::1", "guest", "", R"({"status":"ok","code":null,"access":"anonymous"})"},
      {"[0:0:0:0:0:0:0:1]", "guest", "", R"({"status":"ok","code":null,"access":"anonymous"})"},
      {"[::ffff:127.0.0.1]", "guest", "", R"({"status":"ok","code":null,"access":"anonymous"})"},
      {"[::1]", "priv", kSmbUser, R"({"status":"ok","code":null,"access":"authenticated"})"},
      {"[::1]", "priv", "", R"({"status":"ok","code":null,"access":"credentials_required"})"},
      {"[::1]", "nothing-here", "", R"({"status":"error","code":"share_not_found","access":null})"},
      {"[fe80::1%lo]", "guest", "", R"({"status":"error","code":"invalid_address","access":null})"},
      {"[::1", "guest", "", R"({"status":"error","code":"invalid_address","access":null})"},
  };
  for (const auto& row : rows) {
    Json args{{"host", row.host}, {"share", row.share}, {"port", server_->port()}};
    // An empty user leaves both keys out, which makes the check anonymous.
    if (*row.user) {
      args["username"] = row.user;
      args["password"] = kSmbPassword;
    }
    auto answer = harness_->call("check_smb_connectivity", args);
    EXPECT_EQ(answer.value("ok", Json()).dump(), row.expected) << row.host << " " << row.share << ": " << answer.dump();
  }
  Json scan = creds("priv", kSmbUser, kSmbPassword);
  scan["host"] = "[::1]";
  auto scanned = harness_->call("scan_smb_share", scan);
  ASSERT_TRUE(scanned.contains("ok")) << scanned.dump();
  // The brackets stay in the folder ids, since a URL needs them to tell the address from a port.
  const std::map<std::string, std::set<std::string>> expected = {{"smb://[::1]/priv/A|A|A", {"A/x.ogg|x.ogg"}}};
  EXPECT_EQ(folders(scanned), expected);
}

// A listing past the 64 MiB one answer could carry before (about 300,000 files of ordinary
// names; here 12,500 files whose paths are 2,700 characters long, which is quicker to make).
TEST_F(SmbShares, ListingLargerThan64MiB) {
  auto answer = harness_->call("scan_smb_share", creds("many"), std::chrono::seconds(120));
  // Only the start of the answer is printed on failure, as the whole would be tens of megabytes.
  ASSERT_TRUE(answer.contains("ok")) << answer.dump().substr(0, 500);
  const auto& found = answer["ok"]["folders"];
  // The nine upper folders contain just one folder each, so only the deepest gets a record.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["path"], many_folder());
  EXPECT_EQ(found[0]["items"].size(), kManyFiles);
  // Measured on the answer as it arrived, so the test fails if the share is ever made too small to
  // reach the size it is meant to cover.
  EXPECT_GT(answer.dump().size(), std::size_t{64} << 20);
}

}  // namespace

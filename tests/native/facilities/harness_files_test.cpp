// The file, download and companion-process commands through velmar-harness, as the interface
// calls them: every spelling of a path meets the same scope, and concurrent writes of one file
// each land whole.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <future>
#include <set>

#include "../harness_client/harness_client.hpp"

namespace {

using namespace velmar::testing;
namespace fs = std::filesystem;

// Drives one harness process per test over a throwaway home directory and checks both the JSON
// answers and what is left on disk. SetUp lays out the folders and symlinks before it starts the
// harness, whose environment points HOME and the XDG folders into that home. Tests go through
// call(), which sends a command and returns its answer, or use send() and wait() on harness_ when
// several requests must be in flight. err() renders the refusal, and disk checks go past the
// harness straight to the files. harness_ is declared last, so it is destroyed while home_ still
// exists.
class HarnessFiles : public ::testing::Test {
 protected:
  // outside/ holds what no command may reach. One symlink to it sits in music and one in the app's
  // local data folder, so both kinds of permitted folder have a way out to test.
  void SetUp() override {
    local_ = home_.path() / "data" / "org.velmar.app";
    fs::create_directories(local_ / "covers");
    write_file(local_ / "covers" / "keep.jpg", "cover");
    write_file(local_ / "velmar.db", "database");
    fs::create_directories(home_.path() / "music");
    fs::create_directories(home_.path() / "outside");
    write_file(home_.path() / "outside" / "secret.txt", "secret");
    fs::create_symlink(home_.path() / "outside", home_.path() / "music" / "link");
    fs::create_symlink(home_.path() / "outside", local_ / "link");
    harness_ = std::make_unique<Harness>(std::vector<std::string>{
        "HOME=" + home_.str(), "XDG_DATA_HOME=" + (home_.path() / "data").string(),
        "XDG_CONFIG_HOME=" + (home_.path() / "config").string(), "XDG_CACHE_HOME=" + (home_.path() / "cache").string()});
  }

  Json call(const std::string& cmd, const Json& args) { return harness_->call(cmd, args); }
  // dump() keeps the JSON quotes, so expected texts start with an escaped quote. An answer without
  // "err" comes back with a "(no error) " prefix, which fails the comparison and shows the whole
  // answer.
  static std::string err(const Json& answer) { return answer.contains("err") ? answer["err"].dump() : "(no error) " + answer.dump(); }

  TempDir home_;
  fs::path local_;
  std::unique_ptr<Harness> harness_;
};

TEST_F(HarnessFiles, TheLocalDataFolderItselfCannotBeRemovedOrMadeThroughAnySpelling) {
  const std::string local = local_.string();
  // Each spelling resolves to the local data folder itself, some through "x", which does not
  // exist, and some through the real folder "covers". For example, local/x/../covers/.. reduces to
  // local/covers/.. and then to local.
  for (const std::string& spelling : {local, local + "/x/..", local + "/covers/..", local + "/./", local + "/x/../covers/.."}) {
    SCOPED_TRACE(spelling);
    auto removed = call("plugin:fs|remove", {{"path", spelling}, {"options", {{"recursive", true}}}});
    // rfind with position 0 looks for a match at the start only, so this is a prefix test; the
    // path after the prefix is left open.
    EXPECT_EQ(err(removed).rfind("\"forbidden path: ", 0), 0u) << removed.dump();
    auto made = call("plugin:fs|mkdir", {{"path", spelling}, {"options", {{"recursive", true}}}});
    EXPECT_EQ(err(made).rfind("\"forbidden path: ", 0), 0u) << made.dump();
  }
  EXPECT_EQ(read_file(local_ / "covers" / "keep.jpg"), "cover");
  EXPECT_EQ(read_file(local_ / "velmar.db"), "database");
  // Inside it, both still work.
  EXPECT_TRUE(call("plugin:fs|mkdir", {{"path", local + "/tracks"}}).contains("ok"));
  EXPECT_TRUE(call("plugin:fs|remove", {{"path", local + "/tracks"}}).contains("ok"));
}

TEST_F(HarnessFiles, NoCommandReachesThroughASymlinkOutOfAGrantedFolder) {
  const std::string music = (home_.path() / "music").string();
  const std::string local = local_.string();
  // Without this grant the refusals under music could come from the folder being unknown rather
  // than from the link leading out of it.
  ASSERT_TRUE(call("allow_folder", {{"path", music}}).contains("ok"));
  const fs::path outside = home_.path() / "outside";
  // Dropping "nonexistent/.." as text leaves the link, while the system would fail to walk through
  // the missing folder. Both ways of writing it must be refused alike.
  for (const std::string& dir : {music + "/nonexistent/../link", music + "/link", local + "/nonexistent/../link"}) {
    SCOPED_TRACE(dir);
    EXPECT_EQ(err(call("plugin:fs|write_text_file", {{"path", dir + "/f.txt"}, {"data", "x"}})).rfind("\"forbidden path: ", 0), 0u);
    EXPECT_EQ(err(call("plugin:fs|mkdir", {{"path", dir + "/made"}})).rfind("\"forbidden path: ", 0), 0u);
    EXPECT_EQ(err(call("plugin:fs|remove", {{"path", dir + "/secret.txt"}})).rfind("\"forbidden path: ", 0), 0u);
    // Refused before anything is fetched: the address is never asked.
    auto fetched = call("plugin:upload|download", {{"url", "http://127.0.0.1:9/x"}, {"filePath", dir + "/f"}, {"headers", Json::object()}});
    EXPECT_EQ(err(fetched).rfind("\"forbidden path: ", 0), 0u) << fetched.dump();
    auto spawned = call("plugin:shell|spawn", {{"program", "binaries/minidlnad"},
                                               {"args", {"-f", dir + "/minidlna.conf", "-S"}},
                                               {"options", {{"sidecar", true}}},
                                               {"onEvent", "__CHANNEL__:1"}});
    // Spawning is refused as a command, so the text differs from the path refusals above and is
    // the same for each folder.
    EXPECT_EQ(err(spawned), "\"Command plugin:shell|spawn not allowed by ACL\"");
  }
  EXPECT_EQ(read_file(outside / "secret.txt"), "secret");
  EXPECT_FALSE(fs::exists(outside / "f.txt"));
  EXPECT_FALSE(fs::exists(outside / "made"));
  EXPECT_FALSE(fs::exists(outside / "f"));
  // Removing the link itself removes the link, not what it points to.
  EXPECT_TRUE(call("plugin:fs|remove", {{"path", music + "/link"}}).contains("ok"));
  // symlink_status looks at the link without following it. A plain exists() on the path would
  // follow a surviving link to its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(home_.path() / "music" / "link")));
  EXPECT_EQ(read_file(outside / "secret.txt"), "secret");
}

TEST_F(HarnessFiles, ConcurrentWritesOfOneFileEachLandWhole) {
  const std::string path = (local_ / "covers" / "note.txt").string();
  std::set<std::string> written;
  std::vector<int> ids;
  for (int i = 0; i < 20; ++i) {
    // Each text has its own letter and length, from 20000 times 'a' to 20019 times 't', so a
    // mixture of two writes or a cut-off one matches nothing in the set.
    std::string text(20000 + i, static_cast<char>('a' + i));
    written.insert(text);
    int id = harness_->next_id();
    // All twenty requests are sent before any answer is awaited, so that the writes can overlap.
    harness_->send("plugin:fs|write_text_file", {{"path", path}, {"data", text}}, id);
    ids.push_back(id);
  }
  for (int id : ids) {
    auto answer = harness_->wait(id, std::chrono::seconds(60));
    EXPECT_TRUE(answer.contains("ok")) << answer.dump();
  }
  // Which write lands last is not fixed, so any of the twenty texts is accepted. The two entries
  // counted below are keep.jpg and note.txt.
  EXPECT_EQ(written.count(read_file(path)), 1u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(local_ / "covers"), fs::directory_iterator()), 2);
}

TEST_F(HarnessFiles, AWriteAtAPositionReplacesThoseBytesAndLeavesTheRest) {
  const fs::path path = local_ / "covers" / "parts.txt";
  // Sends the text as an array of byte numbers. The loop variable is unsigned so that bytes above
  // 127 do not turn negative, and position is Json so that invalid kinds can be passed too.
  const auto write_at = [&](const fs::path& p, const std::string& text, const Json& position) {
    Json data = Json::array();
    for (unsigned char ch : text) data.push_back(ch);
    return call("plugin:fs|write_file", {{"path", p.string()}, {"data", data}, {"options", {{"position", position}}}});
  };
  write_file(path, "abcdef");
  // Position 2 of "abcdef" covers "cd", which becomes "XY"; "ab" and "ef" stay.
  EXPECT_TRUE(write_at(path, "XY", 2).contains("ok"));
  EXPECT_EQ(read_file(path), "abXYef");
  // Past the end: the file grows to hold it.
  EXPECT_TRUE(write_at(path, "gh", 6).contains("ok"));
  EXPECT_EQ(read_file(path), "abXYefgh");
  // A missing file is made; several parts land each at its place, in any order.
  const fs::path made = local_ / "covers" / "made.txt";
  // The later part goes first, so the file starts with bytes 0 to 2 not yet supplied; the second
  // write fills them without cutting off "345".
  EXPECT_TRUE(write_at(made, "345", 3).contains("ok"));
  EXPECT_TRUE(write_at(made, "012", 0).contains("ok"));
  EXPECT_EQ(read_file(made), "012345");
  for (const Json& bad : {Json(-1), Json(1.5), Json("3")}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_EQ(err(write_at(path, "zz", bad)), "\"options.position must be a whole number of bytes\"");
  }
  EXPECT_EQ(read_file(path), "abXYefgh");
  // A named pipe is refused at once rather than waited on.
  ASSERT_EQ(::mkfifo((local_ / "covers" / "pipe").c_str(), 0644), 0);
  // Opening a pipe for writing normally blocks until a reader appears, and there is none here.
  EXPECT_FALSE(write_at(local_ / "covers" / "pipe", "x", 0).contains("ok"));
}

TEST_F(HarnessFiles, OnlyRegularFilesAreReadAndAHeadReadStopsAtItsLength) {
  const fs::path music = home_.path() / "music";
  ASSERT_TRUE(call("allow_folder", {{"path", music.string()}}).contains("ok"));
  // A named pipe nobody writes to: opening it for reading would wait for ever.
  ASSERT_EQ(::mkfifo((music / "pipe.mp3").c_str(), 0644), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (music / "sock.mp3").string();
  // Strictly smaller, so that at least one zero byte of the zeroed sun_path remains after the copy
  // as terminator.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::copy(sock_path.begin(), sock_path.end(), addr.sun_path);
  // Binding alone creates the socket's entry in the folder; nothing has to listen on it.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  fs::create_directories(music / "folder.mp3");
  const struct {
    fs::path path;
    const char* kind;
  } cases[] = {{music / "pipe.mp3", "a named pipe"}, {music / "sock.mp3", "a socket"}, {music / "folder.mp3", "a folder"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    for (const char* command : {"plugin:fs|read_file", "plugin:fs|read_text_file"}) {
      // Answered at once: a call that waited on the pipe would time out here.
      auto answer = harness_->call(command, {{"path", c.path.string()}}, std::chrono::seconds(10));
      EXPECT_EQ(err(answer), "\"failed to read file " + c.path.string() + ": not a regular file (" + c.kind + ")\"") << command;
    }
  }
  ::close(sock);
  write_file(music / "song.mp3", std::string(100000, 'x'));
  // The limit caps the read and does not demand that length: of 100000 bytes, 4096 gives 4096,
  // while 200000 or no limit gives the full 100000.
  EXPECT_EQ(call("plugin:fs|read_file", {{"path", (music / "song.mp3").string()}, {"options", {{"maxBytes", 4096}}}})["ok"]["bytes"], 4096);
  EXPECT_EQ(call("plugin:fs|read_file", {{"path", (music / "song.mp3").string()}, {"options", {{"maxBytes", 200000}}}})["ok"]["bytes"], 100000);
  EXPECT_EQ(call("plugin:fs|read_file", {{"path", (music / "song.mp3").string()}})["ok"]["bytes"], 100000);
  EXPECT_EQ(err(call("plugin:fs|read_file", {{"path", (music / "song.mp3").string()}, {"options", {{"maxBytes", -1}}}})),
            "\"options.maxBytes must be a whole number of bytes\"");
}

}  // namespace

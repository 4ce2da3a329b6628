// Scope matching of the file, opener and HTTP commands.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "framework/gtk/facilities/scope_match.hpp"

namespace fs = std::filesystem;
using namespace velmar::fw;
using namespace velmar::fw::gui;
using velmar::Json;

namespace {

TEST(GlobMatch, Cases) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"/data/**", "/data/a", true},        {"/data/**", "/data/a/b/c", true}, {"/data/**", "/data", false},
      {"/data/**", "/database/x", false},   {"/data/*", "/data/a", true},      {"/data/*", "/data/a/b", false},
      {"/data/?.txt", "/data/a.txt", true}, {"/data/?.txt", "/data/ab.txt", false},
      {"mailto:*", "mailto:a@b.c", true},   {"", "", true},                    {"/a", "/a/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

// Adds one command scope even when both its lists are empty, and puts deny patterns only there;
// the global scope receives allow patterns alone.
Admission admission(std::vector<Json> allow, std::vector<Json> deny = {}, std::vector<Json> global = {}) {
  Admission a;
  a.command_scopes.push_back(ScopeSet{std::move(allow), std::move(deny)});
  a.global_scope.allow = std::move(global);
  return a;
}

TEST(UrlScopes, OpenerAndHttpPatterns) {
  // The command scope is empty here, so the admitted addresses below can only come from the global
  // list.
  auto opener = admission({}, {}, {{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}});
  EXPECT_TRUE(url_in_scopes(opener, "https://example.org/a/b?c=d"));
  EXPECT_TRUE(url_in_scopes(opener, "mailto:someone@example.org"));
  EXPECT_FALSE(url_in_scopes(opener, "file:///etc/passwd"));
  EXPECT_FALSE(url_in_scopes(opener, "javascript:alert(1)"));

  // The allow pattern leaves scheme, host and port open, so what is refused below falls to the
  // deny entry or to text that is no URL.
  auto http = admission({{{"url", "*://*:*"}}}, {{{"url", "https://blocked.velmar.invalid/"}}});
  EXPECT_TRUE(url_in_scopes(http, "http://127.0.0.1:8080/x"));
  EXPECT_TRUE(url_in_scopes(http, "https://musicbrainz.org/ws/2/release"));
  EXPECT_FALSE(url_in_scopes(http, "https://blocked.velmar.invalid/"));
  // A deny pattern whose path is just "/" refuses the deeper paths of that host too.
  EXPECT_FALSE(url_in_scopes(http, "https://blocked.velmar.invalid/anything"));
  EXPECT_FALSE(url_in_scopes(http, "not a url"));
}

class FsScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folders, and
    // the removal clears what an earlier run with the same id may have left.
    root_ = fs::temp_directory_path() / ("velmar-scope-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    paths_.local_data = root_ / "appdata";
    paths_.data = paths_.local_data;
    paths_.config = root_ / "config";
    paths_.cache = root_ / "cache";
    paths_.log = paths_.local_data / "logs";
    fs::create_directories(paths_.local_data / "covers");
    fs::create_directories(root_ / "music" / "album");
    // Shares the leading letters of the granted "music" folder, so a scope that compared plain
    // string prefixes would wrongly admit it.
    fs::create_directories(root_ / "musicians");
    fs::create_directories(root_ / "secret");
    std::ofstream(root_ / "music" / "album" / "a.flac") << "x";
    std::ofstream(root_ / "musicians" / "b.flac") << "x";
    std::ofstream(root_ / "secret" / "key") << "x";
    // Stands inside the granted folder but leads to "secret", so a check on the spelling alone
    // would let it through.
    fs::create_symlink(root_ / "secret", root_ / "music" / "escape");
    scope_ = std::make_unique<FsScope>(paths_.local_data);
    scope_->allow_directory((root_ / "music").string());
  }
  void TearDown() override { fs::remove_all(root_); }

  // Turns the exception of require_fs_path into a bool and also checks that the message starts
  // with "forbidden path: ". An exception not derived from std::runtime_error is not caught and
  // fails the test.
  bool admitted(const std::string& path) {
    try {
      require_fs_path(fs_admission_, path, paths_, *scope_);
      return true;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("forbidden path: ", 0), 0u) << e.what();
      return false;
    }
  }

  fs::path root_;
  AppPaths paths_;
  std::unique_ptr<FsScope> scope_;
  // Only the global list holds the local-data pattern, so paths under "music" are admitted through
  // the grant in scope_, not through this admission.
  Admission fs_admission_ = admission({}, {}, {{{"path", "$APPLOCALDATA/**"}}});
};

TEST_F(FsScopeTest, GrantedFolderAndLocalDataAdmitTheRestIsRefused) {
  const std::string r = root_.string();
  struct Case {
    std::string path;
    bool ok;
  };
  const std::vector<Case> cases = {
      {r + "/music/album/a.flac", true},
      {r + "/music", true},
      {r + "/music/new-file.txt", true},
      {"file://" + r + "/music/album/a.flac", true},
      {r + "/appdata/covers/x.jpg", true},
      {r + "/appdata", false},  // "$APPLOCALDATA/**" is the inside only
      {r + "/appdata/x/..", false},  // the same folder, spelt through a part that does not exist
      {r + "/appdata/covers/..", false},
      {r + "/music/nonexistent/../escape/key", false},
      {r + "/musicians/b.flac", false},
      {r + "/secret/key", false},
      {r + "/music/../secret/key", false},
      {r + "/music/album/../../secret/key", false},
      {r + "/music/escape/key", false},  // a symlink pointing out
      {"file://" + r + "/music/%2e%2e/secret/key", false},
      {"file://" + r + "/music/%2E%2E%2Fsecret%2Fkey", false},
      {"music/album/a.flac", false},
      {"", false},
      {r + "/music/a" + std::string(1, '\0') + "b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(admitted(c.path), c.ok) << c.path;
}

TEST_F(FsScopeTest, APercentInAPlainPathIsAName) {
  // Not decoded: "%2e%2e" is a folder called that inside the granted folder, not a way out.
  auto p = require_fs_path(fs_admission_, root_.string() + "/music/%2e%2e/secret/key", paths_, *scope_);
  // The returned path keeps the percent signs, so the caller opens the same name that was checked.
  EXPECT_EQ(p, root_ / "music" / "%2e%2e" / "secret" / "key");
}

TEST_F(FsScopeTest, OpenPathScopeAdmitsTheFolderItself) {
  auto open_path = admission({{{"path", "$APPLOCALDATA"}}, {{"path", "$APPLOCALDATA/**"}}});
  // path_in_scopes is handed the canonical form, so these checks cover pattern matching and not
  // the resolving of links or dots.
  EXPECT_TRUE(path_in_scopes(open_path, FsScope::canonical_form(paths_.local_data.string()), paths_));
  EXPECT_TRUE(path_in_scopes(open_path, FsScope::canonical_form((paths_.local_data / "covers").string()), paths_));
  EXPECT_FALSE(path_in_scopes(open_path, FsScope::canonical_form(root_.string()), paths_));
}

TEST_F(FsScopeTest, DenyWinsOverAllow) {
  // Both patterns match "covers/a" and the deny entry decides; "tracks" matches the allow pattern
  // alone.
  auto a = admission({{{"path", "$APPLOCALDATA/**"}}}, {{{"path", "$APPLOCALDATA/covers/**"}}});
  EXPECT_TRUE(path_in_scopes(a, FsScope::canonical_form((paths_.local_data / "tracks").string()), paths_));
  EXPECT_FALSE(path_in_scopes(a, FsScope::canonical_form((paths_.local_data / "covers" / "a").string()), paths_));
}

TEST_F(FsScopeTest, APickedFileIsAdmittedAloneNotItsSiblings) {
  // Grants one file in a folder that is otherwise refused.
  scope_->allow_file((root_ / "secret" / "key").string());
  EXPECT_TRUE(admitted((root_ / "secret" / "key").string()));
  // The sibling really exists, so its refusal shows that the grant did not widen to the folder.
  std::ofstream(root_ / "secret" / "other") << "x";
  EXPECT_FALSE(admitted((root_ / "secret" / "other").string()));
}

}  // namespace

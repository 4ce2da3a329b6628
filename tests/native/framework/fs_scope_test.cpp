// The file scope: granted folders and the local-data folder's contents, nothing that escapes them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "framework/fs_scope.hpp"

namespace fs = std::filesystem;
using velmar::fw::FsScope;

class FsScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velmar-scope-XXXXXX";
    root = mkdtemp(tmpl);
    for (auto d : {"data", "granted/sub", "sibling", "granted-not"}) fs::create_directories(root / d);
    std::ofstream(root / "granted/sub/a.txt") << "a";
    std::ofstream(root / "sibling/secret.txt") << "s";
    fs::create_symlink(root / "sibling", root / "granted/link-out");
    fs::create_directories(root / "granted/%2e%2e");
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
};

TEST_F(FsScopeTest, GrantedFolderAndLocalData) {
  FsScope scope(root / "data");
  EXPECT_FALSE(scope.admit((root / "granted/sub/a.txt").string()));
  scope.allow_directory((root / "granted").string());
  EXPECT_TRUE(scope.admit((root / "granted/sub/a.txt").string()));
  EXPECT_TRUE(scope.admit((root / "granted").string()));
  EXPECT_TRUE(scope.admit((root / "data/covers/x.jpg").string()));
  EXPECT_FALSE(scope.admit((root / "data").string()));  // the folder itself is not inside it
}

TEST_F(FsScopeTest, EscapesAreRefused) {
  FsScope scope(root / "data");
  scope.allow_directory((root / "granted").string());
  const std::string refused[] = {
      (root / "sibling/secret.txt").string(),
      (root / "granted/../sibling/secret.txt").string(),
      (root / "granted/sub/../../sibling/secret.txt").string(),
      (root / "granted/link-out/secret.txt").string(),  // a symlink pointing out
      (root / "granted-not/x").string(),                // a name sharing the prefix
      "file://" + (root / "granted/%2e%2e/sibling/secret.txt").string(),
      "relative/path",
      "",
      std::string("/tmp/a\0b", 8),
  };
  for (const auto& p : refused) EXPECT_FALSE(scope.admit(p)) << p;
  // A plain "%2e%2e" is a folder name, not a way up.
  auto literal = scope.admit((root / "granted/%2e%2e").string());
  ASSERT_TRUE(literal);
  EXPECT_EQ(*literal, root / "granted/%2e%2e");
}

// Paths are resolved part by part as the kernel will open them: a symlink wherever it stands, and
// ".." from the folder actually reached. A ".." after a part that does not exist is never admitted.
TEST_F(FsScopeTest, EverySpellingResolvesAsTheKernelWill) {
  fs::create_symlink(root / "sibling" / "new.txt", root / "granted/dangling-out");
  fs::create_symlink("sub", root / "granted/rel-in");
  fs::create_symlink(root / "granted/loop-b", root / "granted/loop-a");
  fs::create_symlink(root / "granted/loop-a", root / "granted/loop-b");
  fs::create_symlink(root / "granted/link-out" / "..", root / "granted/up-out");
  FsScope scope(root / "data");
  scope.allow_directory((root / "granted").string());
  struct Case {
    std::string path;
    std::optional<fs::path> admitted;  // the resolved path, or refused
  };
  const std::vector<Case> cases = {
      // The local-data folder itself, spelt through a part that does not exist.
      {(root / "data/x/..").string(), std::nullopt},
      {(root / "data/x/../covers").string(), std::nullopt},
      {(root / "data/.").string(), std::nullopt},
      {(root / "data/covers/.").string(), root / "data/covers"},
      // Through a missing part and back into a symlink that points out.
      {(root / "granted/nonexistent/../link-out/secret.txt").string(), std::nullopt},
      {(root / "granted/nonexistent/../sub/a.txt").string(), std::nullopt},
      // A dangling symlink: writing through it would create the file outside.
      {(root / "granted/dangling-out").string(), std::nullopt},
      {(root / "granted/up-out/secret.txt").string(), std::nullopt},
      {(root / "granted/loop-a").string(), std::nullopt},
      // ".." after an existing part is where the kernel goes: up from the link's target.
      {(root / "granted/link-out/../granted/sub/a.txt").string(), root / "granted/sub/a.txt"},
      {(root / "granted/rel-in/a.txt").string(), root / "granted/sub/a.txt"},
      {(root / "granted/sub/new/deeper.txt").string(), root / "granted/sub/new/deeper.txt"},
      {(root / "granted/sub/a.txt/..").string(), std::nullopt},  // not a folder
      {(root / "granted//sub///a.txt").string(), root / "granted/sub/a.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(scope.admit(c.path), c.admitted);
  }
}

TEST_F(FsScopeTest, RemovingOrRenamingALinkActsOnTheLinkItself) {
  FsScope scope(root / "data");
  scope.allow_directory((root / "granted").string());
  const std::string link = (root / "granted/link-out").string();
  EXPECT_FALSE(scope.admit(link));  // its target lies outside
  EXPECT_EQ(scope.admit(link, velmar::fw::LastLink::Keep), root / "granted/link-out");
  // Only the last part is kept: a link on the way is still followed.
  EXPECT_FALSE(scope.admit(link + "/secret.txt", velmar::fw::LastLink::Keep));
}

TEST_F(FsScopeTest, AllowDirectoryRefusesBadPaths) {
  FsScope scope(root / "data");
  EXPECT_THROW(scope.allow_directory("relative"), std::runtime_error);
  EXPECT_THROW(scope.allow_directory((root / "granted/sub/a.txt").string()), std::runtime_error);
  EXPECT_NO_THROW(scope.allow_directory((root / "granted").string()));
  EXPECT_NO_THROW(scope.allow_directory((root / "granted/sub").string()));  // inside one: nothing changes
}

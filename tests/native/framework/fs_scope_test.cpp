// The file scope: granted folders and the local-data folder's contents, nothing that escapes them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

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

TEST_F(FsScopeTest, AllowDirectoryRefusesBadPaths) {
  FsScope scope(root / "data");
  EXPECT_THROW(scope.allow_directory("relative"), std::runtime_error);
  EXPECT_THROW(scope.allow_directory((root / "granted/sub/a.txt").string()), std::runtime_error);
  EXPECT_NO_THROW(scope.allow_directory((root / "granted").string()));
  EXPECT_NO_THROW(scope.allow_directory((root / "granted/sub").string()));  // inside one: nothing changes
}

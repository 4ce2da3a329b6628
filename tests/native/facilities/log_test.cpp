// The native log's outputs: line format, level and module limits, the file's roll-over, threads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "framework/log.hpp"

namespace fs = std::filesystem;
using velmar::log::Level;

namespace {

// Writes lines through the log's functions and compares what reaches captured standard output and
// the log file, byte for byte where the text is fixed. Every test calls init_file itself, because
// some first put an old file or an obstacle in its way. Capturing starts after that call and ends
// before the comparison. slurp() reads the file back in binary mode, so line ends and sizes are
// the real ones.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class LogTest : public ::testing::Test {
 protected:
  // The process id and the test's name keep the folders of parallel runs apart. The folder is
  // cleared but not made: tests that need something in it beforehand create it themselves.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("velmar-log-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path logs() const { return dir_ / "logs"; }
  fs::path file() const { return logs() / "Velmar.log"; }
  fs::path dir_;
};

TEST_F(LogTest, WritesTheSameLineToStandardOutputAndTheFile) {
  velmar::log::init_file(logs());
  ::testing::internal::CaptureStdout();
  velmar::log::warn("velmar::test", "disk {} is {}", "A", "full");
  velmar::log::debug("velmar::test", "never shown");
  velmar::log::trace("velmar::test", "never shown either");
  std::string out = ::testing::internal::GetCapturedStdout();
  // The target "velmar::test" does not appear in the line; it only serves the limits. The debug
  // and trace calls leave nothing in either output.
  EXPECT_EQ(out, "Velmar | [WARN] disk A is full\n");
  EXPECT_EQ(slurp(file()), "Velmar | [WARN] disk A is full\n");
}

TEST_F(LogTest, LevelAndModuleLimits) {
  struct Case {
    Level level;
    std::string target;
    bool written;
  };
  // A limit covers the module and what follows it after "::", so smbclient::dfs is held to
  // warnings while smbclientx is not.
  const std::vector<Case> cases = {
      {Level::Info, "velmar::player", true},
      {Level::Debug, "velmar::player", false},
      {Level::Error, "velmar::player", true},
      {Level::Info, "smbclient", false},
      {Level::Warn, "smbclient", true},
      {Level::Info, "smbclient::dfs", false},
      {Level::Info, "smbclient_auth", false},
      {Level::Warn, "smbclient_auth::ntlmssp", true},
      {Level::Info, "velmar::http_client::connect", false},
      {Level::Warn, "velmar::http_client::connect", true},
      {Level::Info, "velmar::http_stack::client", false},
      {Level::Info, "velmar::http_client", true},  // the parent of a limited module is not limited
      {Level::Info, "smbclientx", true},           // a name sharing the prefix is another module
      {Level::Info, "webview:boot@app.js:1:2", true},
      {Level::Debug, "webview", false},
  };
  velmar::log::init_file(logs());
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    velmar::log::write(c.level, c.target, "x");
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(!out.empty(), c.written) << c.target << " at " << velmar::log::level_name(c.level);
    // enabled() has to give the same verdict as write(), since callers may ask it first.
    EXPECT_EQ(velmar::log::enabled(c.level, c.target), c.written) << c.target;
  }
}

TEST_F(LogTest, SambaLinesLandInTheLimitedModules) {
  velmar::log::init_file(logs());
  ::testing::internal::CaptureStdout();
  velmar::log::write_samba_line(3, "Connecting to 127.0.0.1 at port 445\n");
  velmar::log::write_samba_line(4, "gensec_start_mech: ntlmssp\n");
  // Level 1 is what every logon says ("Using workgroup"): a few an hour would fill the log.
  velmar::log::write_samba_line(1, "Using workgroup WORKGROUP.\n");
  velmar::log::write_samba_line(1, "Using netbios name VELMAR.\n");
  // Level 0 is the only one of these that gets through, as an error. Its own line end is not
  // doubled in the output.
  velmar::log::write_samba_line(0, "cli_session_setup_spnego failed: NT_STATUS_LOGON_FAILURE\n");
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Velmar | [ERROR] cli_session_setup_spnego failed: NT_STATUS_LOGON_FAILURE\n");
}

TEST_F(LogTest, AFullFileFromAnEarlierRunIsStartedAnew) {
  fs::create_directories(logs());
  { std::ofstream(file(), std::ios::binary) << std::string(39990, 'x'); }
  velmar::log::init_file(logs());
  ::testing::internal::CaptureStdout();
  velmar::log::info("velmar::test", "first line of this run");
  ::testing::internal::GetCapturedStdout();
  // The new line takes 39 bytes, and 39990 + 39 = 40029 would pass the limit, so the old content
  // is dropped rather than the new line.
  EXPECT_EQ(slurp(file()), "Velmar | [INFO] first line of this run\n");
}

TEST_F(LogTest, ALineThatStillFitsIsAppended) {
  fs::create_directories(logs());
  { std::ofstream(file(), std::ios::binary) << std::string(39000, 'x'); }
  velmar::log::init_file(logs());
  ::testing::internal::CaptureStdout();
  velmar::log::info("velmar::test", "short");
  ::testing::internal::GetCapturedStdout();
  // 39000 + 22 = 39022 bytes still fit, so the earlier content stays.
  EXPECT_EQ(fs::file_size(file()), 39000u + std::string("Velmar | [INFO] short\n").size());
}

TEST_F(LogTest, ALongLineIntoAnEmptyFileStaysWhole) {
  velmar::log::init_file(logs());
  // With its prefix and line end this makes 45017 bytes, more than the limit on its own.
  std::string big(45000, 'b');
  ::testing::internal::CaptureStdout();
  velmar::log::info("velmar::test", "{}", big);
  velmar::log::info("velmar::test", "next");
  ::testing::internal::GetCapturedStdout();
  // The long line filled the file past the limit, so the next line started it anew.
  EXPECT_EQ(slurp(file()), "Velmar | [INFO] next\n");
}

TEST_F(LogTest, EightThreadsLeaveEveryLineWhole) {
  velmar::log::init_file(logs());
  ::testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      // The 3200 lines come to 239120 bytes, several times the file's limit, so the file is
      // started anew while the threads are still writing.
      for (int i = 0; i < 400; ++i) velmar::log::info("velmar::test", "thread {} line {} {}", t, i, std::string(40, 'p'));
    });
  for (auto& th : threads) th.join();
  std::string out = ::testing::internal::GetCapturedStdout();
  // regex_match has to cover the entire line, so two lines run together or one cut short fail.
  const std::regex whole("Velmar \\| \\[INFO\\] thread [0-7] line [0-9]+ p{40}");
  // An expected count of 0 means that the number is not checked.
  auto check = [&](const std::string& text, std::size_t expected_lines) {
    std::istringstream in(text);
    std::string line;
    std::size_t n = 0;
    while (std::getline(in, line)) {
      ++n;
      ASSERT_TRUE(std::regex_match(line, whole)) << line;
    }
    if (expected_lines) {
      EXPECT_EQ(n, expected_lines);
    }
    // getline also accepts a last line without its line end, so that is checked separately.
    EXPECT_EQ(text.back(), '\n');
  };
  check(out, 8 * 400);
  std::string in_file = slurp(file());
  EXPECT_LE(in_file.size(), velmar::log::kLogFileLimit);
  // How many lines remain depends on the last roll-over, so only their wholeness is tested.
  check(in_file, 0);
}

TEST_F(LogTest, StandardOutputGoesOnWhenTheFolderIsRemoved) {
  velmar::log::init_file(logs());
  // Removed after init_file has succeeded, so the loss happens while the log is in use.
  fs::remove_all(logs());
  ::testing::internal::CaptureStdout();
  velmar::log::error("velmar::test", "still here");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Velmar | [ERROR] still here\n");
}

TEST_F(LogTest, AFolderThatCannotBeMadeFailsInitialisation) {
  fs::create_directories(dir_);
  { std::ofstream(dir_ / "blocker") << "a file where the folder should be"; }
  // No folder can be made beneath a regular file. std::filesystem::filesystem_error derives from
  // std::runtime_error, so it would satisfy this check as well.
  EXPECT_THROW(velmar::log::init_file(dir_ / "blocker" / "logs"), std::runtime_error);
}

}  // namespace

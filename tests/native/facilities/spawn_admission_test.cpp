// Only the companion program beside the executable, with its one argument pattern, may start.
#include <gtest/gtest.h>

#include <filesystem>

#include "framework/gtk/facilities/spawn_admission.hpp"

namespace fs = std::filesystem;
using namespace velmar::fw;
using namespace velmar::fw::gui;

// Starts from one admitted request and varies the program name, the companion flag, the number and
// order of arguments, and the config path. The outcome is an optional: empty for a refusal,
// otherwise the program and arguments to start.
TEST(SpawnAdmission, OnlyTheAdmittedForm) {
  fs::path local = fs::temp_directory_path() / ("velmar-spawn-" + std::to_string(::getpid()));
  fs::create_directories(local / "dlna");
  fs::create_directories(local.string() + "-outside");
  // A link inside the scope whose target is a sibling folder outside it; the last two rows try to
  // reach that target.
  fs::create_symlink(local.string() + "-outside", local / "link");
  FsScope scope(local);
  // Only the "dlna" folder is created, never this file, so admission does not depend on the config
  // existing yet.
  const std::string conf = (local / "dlna" / "minidlna.conf").string();
  struct Case {
    SpawnRequest request;
    bool admitted;
  };
  const std::vector<Case> cases = {
      {{"binaries/minidlnad", {"-f", conf, "-S"}, true}, true},
      {{"binaries/minidlnad", {"-f", conf, "-S"}, false}, false},       // not as the companion
      {{"minidlnad", {"-f", conf, "-S"}, true}, false},                 // another name
      {{"/bin/sh", {"-c", "id"}, true}, false},                         // anything else
      {{"binaries/../../bin/sh", {"-f", conf, "-S"}, true}, false},
      {{"binaries/minidlnad", {"-f", conf}, true}, false},              // missing -S
      {{"binaries/minidlnad", {"-f", conf, "-S", "-R"}, true}, false},  // an extra argument
      {{"binaries/minidlnad", {"-S", conf, "-f"}, true}, false},        // another order
      {{"binaries/minidlnad", {"-f", "/etc/shadow", "-S"}, true}, false},  // a file outside the scope
      {{"binaries/minidlnad", {"-f", conf + "/../../../etc/passwd", "-S"}, true}, false},
      {{"binaries/minidlnad", {"-f", "dlna/minidlna.conf", "-S"}, true}, false},  // relative
      {{"binaries/minidlnad", {"-f", (local / "link/minidlna.conf").string(), "-S"}, true}, false},  // a link out
      {{"binaries/minidlnad", {"-f", (local / "nope/../link/minidlna.conf").string(), "-S"}, true}, false},
  };
  for (const auto& c : cases) {
    auto exe = admit_spawn(c.request, "/opt/velmar", scope);
    // The first argument is printed only if there is one, since indexing an empty vector is
    // undefined.
    EXPECT_EQ(exe.has_value(), c.admitted) << c.request.program << " " << (c.request.args.empty() ? "" : c.request.args[0]);
    if (exe) {
      // The "binaries/" prefix is dropped and the program is looked for directly in the given
      // folder: "binaries/minidlnad" gives "/opt/velmar/minidlnad".
      EXPECT_EQ(exe->exe, fs::path("/opt/velmar/minidlnad"));
      EXPECT_EQ(exe->args, (std::vector<std::string>{"-f", conf, "-S"}));
    }
  }
  fs::remove_all(local);
  fs::remove_all(local.string() + "-outside");
}

// The admitted arguments carry the resolved path, not the caller's spelling, so the check and the
// started program refer to the same file.
TEST(SpawnAdmission, TheProgramGetsThePathThatWasChecked) {
  fs::path local = fs::temp_directory_path() / ("velmar-spawn-resolved-" + std::to_string(::getpid()));
  fs::create_directories(local / "dlna");
  FsScope scope(local);
  // Collapsing the text alone would give "dlna/minidlna.conf", a path inside the scope. Resolution
  // goes part by part instead, and stops because "x" does not exist.
  auto admitted = admit_spawn({"binaries/minidlnad", {"-f", (local / "dlna/./x/../../dlna/minidlna.conf").string(), "-S"}, true},
                              "/opt/velmar", scope);
  EXPECT_FALSE(admitted);  // ".." after a part that does not exist
  admitted = admit_spawn({"binaries/minidlnad", {"-f", (local / "dlna/../dlna/minidlna.conf").string(), "-S"}, true},
                         "/opt/velmar", scope);
  ASSERT_TRUE(admitted);
  // "dlna/../dlna" passes through existing folders, so it is admitted and comes back as plain
  // "dlna".
  EXPECT_EQ(admitted->args[1], (local / "dlna/minidlna.conf").string());
  fs::remove_all(local);
}

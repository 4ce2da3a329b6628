// The one companion program the interface may start: "binaries/minidlnad" beside the
// executable, with exactly the arguments "-f", <its configuration file>, "-S".
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/fs_scope.hpp"

namespace velmar::fw::gui {

struct SpawnRequest {
  std::string program;
  std::vector<std::string> args;
  bool sidecar = false;
};

struct AdmittedSpawn {
  std::filesystem::path exe;
  std::vector<std::string> args;  // the configuration file as the scope resolved it
};

// What to run, or nothing when the request is not the admitted form. The configuration file must
// be a path the file commands may reach; the program is handed the path that was checked, never
// the spelling it came in.
std::optional<AdmittedSpawn> admit_spawn(const SpawnRequest& request, const std::filesystem::path& exe_dir,
                                         const FsScope& scope);

}  // namespace velmar::fw::gui

/*
 * Matches a start request against one fixed form, passes its configuration path through the file
 * scope, and builds the command from constants and the resolved path.
 */
#include "framework/gtk/facilities/spawn_admission.hpp"

namespace velmar::fw::gui {

std::optional<AdmittedSpawn> admit_spawn(const SpawnRequest& r, const std::filesystem::path& exe_dir,
                                         const FsScope& scope) {
  if (!r.sidecar || r.program != "binaries/minidlnad") return std::nullopt;
  if (r.args.size() != 3 || r.args[0] != "-f" || r.args[2] != "-S") return std::nullopt;
  // The size test above has to come first, so that this index exists.
  const std::string& config = r.args[1];
  if (config.empty() || config[0] != '/' || config.rfind("file:", 0) == 0) return std::nullopt;
  auto resolved = scope.admit(config);
  if (!resolved) return std::nullopt;
  return AdmittedSpawn{exe_dir / "minidlnad", {"-f", resolved->string(), "-S"}};
}

}  // namespace velmar::fw::gui

// The per-user folders of the application, fixed for every start.
#pragma once
#include <filesystem>
#include <string>

namespace velmar::fw {

struct AppPaths {
  std::filesystem::path local_data;  // $APPLOCALDATA: ~/.local/share/<identifier>
  std::filesystem::path data;        // the same folder on Linux
  std::filesystem::path config;      // ~/.config/<identifier>
  std::filesystem::path cache;       // ~/.cache/<identifier>
  std::filesystem::path log;         // <local data>/logs
  std::filesystem::path webview_data() const { return local_data / "webview"; }
  std::filesystem::path webview_cache() const { return cache / "webview"; }
};

// From XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME (or their defaults under HOME).
AppPaths app_paths_for(const std::string& identifier);

}  // namespace velmar::fw

/*
 * Builds the application's folders from the XDG variables, without creating any of them.
 */
#include "framework/paths.hpp"

#include <cstdlib>

namespace velmar::fw {

namespace {
std::filesystem::path xdg(const char* var, const char* fallback) {
  const char* v = std::getenv(var);
  // An unset, empty or relative value is passed over for the fallback under HOME, or under /tmp
  // when HOME is missing or empty.
  if (v && *v == '/') return v;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/tmp") / fallback;
}
}  // namespace

AppPaths app_paths_for(const std::string& identifier) {
  AppPaths p;
  p.local_data = xdg("XDG_DATA_HOME", ".local/share") / identifier;
  p.data = p.local_data;
  p.config = xdg("XDG_CONFIG_HOME", ".config") / identifier;
  p.cache = xdg("XDG_CACHE_HOME", ".cache") / identifier;
  p.log = p.local_data / "logs";
  return p;
}

}  // namespace velmar::fw

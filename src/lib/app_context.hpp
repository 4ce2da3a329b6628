// The application context: everything the program knows about itself before it runs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "framework/json.hpp"

namespace velmar {

inline constexpr const char* kAppIdentifier = "org.velmar.app";
inline constexpr const char* kProductName = "Velmar";
inline constexpr const char* kAppVersion = "0.9.2";
// The scheme and host the interface is served from; they decide where the user's database lives.
inline constexpr const char* kAppScheme = "velmar-app";
inline constexpr const char* kAppHost = "localhost";

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
};

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Velmar";
  int width = 800;
  int height = 1024;
  int min_width = 440;
  int min_height = 600;
  std::string background_throttling = "throttle";
  bool resizable = true, decorations = true, visible = true, focus = true, center = false, fullscreen = false,
       maximized = false;
};

struct PackageInfo {
  std::string product_name;
  SemVer version;
  std::string version_text;
  std::string authors;
  std::string description;
  std::string executable;
};

struct AppContext {
  std::string identifier;
  WindowConfig window;
  std::string dev_server_url;
  Json plugins;  // "deep-link", then "updater"
  PackageInfo package;
  std::vector<std::uint8_t> icon_rgba;  // 128 x 128, 4 bytes a pixel
  int icon_size = 128;
};

AppContext build_app_context();
SemVer parse_semver(const std::string& text);

}  // namespace velmar

// What the framework is told about the program before it runs: its identity, its window, where its
// interface is served from, its facilities' settings. The program fills one in (src/lib) and hands
// it over as a value; nothing here names the program itself.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "framework/json.hpp"

namespace velmar::fw {

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
};

// "1.2.3" exactly; throws std::runtime_error with the text otherwise.
SemVer parse_semver(const std::string& text);

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title;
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
  // The scheme and host the interface is served from; they decide where the user's database lives.
  std::string scheme;
  std::string host;
  WindowConfig window;
  std::string dev_server_url;
  Json plugins;  // the facilities' settings by name: "deep-link", then "updater"
  PackageInfo package;
  std::vector<std::uint8_t> icon_rgba;  // icon_size x icon_size, 4 bytes a pixel
  int icon_size = 128;
};

}  // namespace velmar::fw

// URL schemes of the program: the current link, "deep-link://new-url", and the registration
// with the desktop through a desktop entry, update-desktop-database and xdg-mime.
#include <gio/gio.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include "framework/gtk/facilities/facilities.hpp"
#include "framework/gtk/glib_owned.hpp"

namespace velmar::fw::gui {

namespace fs = std::filesystem;

namespace {

// State shared by the launch check, the registration and the page's commands. The schemes are
// filled in while the facility is initialised; current changes with each accepted link.
struct DeepLinks {
  std::mutex mutex;  // held while the event is emitted, so links reach the page in order
  std::vector<std::string> schemes;
  std::optional<std::string> current;
  bool present = false;
};

DeepLinks& links() {
  static DeepLinks d;
  return d;
}

// The scheme of an absolute URL ("velmar://import?src=..." -> "velmar"), lower-cased.
std::optional<std::string> url_scheme(const std::string& text) {
  // Text without a scheme, such as a plain file path, ends here and is not taken for a link.
  GOwned<> scheme(g_uri_parse_scheme(text.c_str()));
  if (!scheme) return std::nullopt;
  std::string out = scheme.get();
  // A scheme alone is not a URL: something must follow the colon.
  if (text.size() <= out.size() + 1) return std::nullopt;
  GErrorSlot error;
  // Parsed only to know that it parses.
  if (!GOwnedBy<GUri, g_uri_unref>(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, error.out()))) return std::nullopt;
  for (auto& c : out) c = static_cast<char>(g_ascii_tolower(c));
  return out;
}

// The one name shared by writing the entry, making it the default handler and asking whether it is
// registered; the three must agree.
std::string desktop_file_name(const Application& app) { return app.context().identifier + "-handler.desktop"; }

// Puts the path in double quotes, so spaces do not split it, and a backslash before each character
// that stays special inside them: /opt/a$b becomes "/opt/a\$b".
std::string exec_quoted(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

void run_os_command(const std::vector<std::string>& argv) {
  // GLib wants a null-terminated array of char pointers. They point into argv's strings, which
  // outlive this blocking call.
  std::vector<char*> raw;
  for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  raw.push_back(nullptr);
  GErrorSlot error;
  gint status = 0;
  if (!g_spawn_sync(nullptr, raw.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, &status,
                    error.out())) {
    throw std::runtime_error("Failed to run OS command `" + argv.front() + "`: " + error.message("unknown error"));
  }
}

}  // namespace

namespace deep_link {

bool present() { return links().present; }

// Takes a launch's arguments as a link if they are exactly the program's name and one URL of a
// configured scheme. Only then does it store the link, emit the event and answer true; otherwise
// nothing changes.
bool accept_launch(Application& app, const std::vector<std::string>& args) {
  auto& d = links();
  if (!d.present || args.size() != 2) return false;
  auto scheme = url_scheme(args[1]);
  if (!scheme) return false;
  std::lock_guard lock(d.mutex);
  if (std::find(d.schemes.begin(), d.schemes.end(), *scheme) == d.schemes.end()) return false;
  d.current = args[1];
  // The page gets an array of one link, the same shape that get_current answers.
  app.host().emit("deep-link://new-url", Json::array({args[1]}));
  return true;
}

// Writes the desktop entry, refreshes the desktop's database and then makes the entry the default
// for each scheme. Without configured schemes it does nothing; a failed step throws and the later
// ones do not run.
void register_schemes(Application& app) {
  auto& d = links();
  if (d.schemes.empty()) return;
  fs::path apps = fs::path(g_get_user_data_dir()) / "applications";
  std::error_code ec;
  fs::create_directories(apps, ec);
  if (ec) throw std::runtime_error("cannot create " + apps.string() + ": " + ec.message());
  std::string exe = fs::read_symlink("/proc/self/exe", ec).string();
  if (ec) throw std::runtime_error("cannot find the program's path: " + ec.message());
  std::string mime;
  // Each scheme adds one type ended by a semicolon: "velmar" gives "x-scheme-handler/velmar;".
  for (const auto& s : d.schemes) mime += "x-scheme-handler/" + s + ";";
  fs::path entry = apps / desktop_file_name(app);
  {
    // The block closes the file before the tools below run, so they read the complete entry.
    std::ofstream out(entry, std::ios::trunc);
    // The desktop replaces %u with the clicked link, which makes the two arguments that
    // accept_launch expects.
    out << "[Desktop Entry]\nType=Application\nName=" << app.context().package.product_name << "\nExec=" << exec_quoted(exe)
        << " %u\nTerminal=false\nNoDisplay=true\nMimeType=" << mime << "\n";
    if (!out) throw std::runtime_error("cannot write " + entry.string());
  }
  run_os_command({"update-desktop-database", apps.string()});
  for (const auto& s : d.schemes) run_os_command({"xdg-mime", "default", desktop_file_name(app), "x-scheme-handler/" + s});
}

}  // namespace deep_link

Facility deep_link_facility() {
  return Facility{"deep-link", [](FacilitySetup& setup) {
    auto& d = links();
    // Must be set before accept_launch is called below, which refuses everything while it is
    // false.
    d.present = true;
    const Json& config = setup.app.context().plugins;
    if (config.is_object() && config.contains("deep-link")) {
      const Json& desktop = config["deep-link"].value("desktop", Json::object());
      if (desktop.is_object() && desktop.contains("schemes"))
        for (const auto& s : desktop["schemes"])
          if (s.is_string()) d.schemes.push_back(s.get<std::string>());
    }
    // A link given to this very launch becomes the current link (the page reads it later).
    // The automation switch of the test driver is the framework's, not part of the command line.
    std::vector<std::string> own_args;
    // With the switch left in, a program name, the switch and a link would count as three
    // arguments, and the link would be refused.
    for (const auto& a : setup.app.launch_args())
      if (a != "--automation") own_args.push_back(a);
    // Comes after the schemes are read, since the link is checked against them. The answer is not
    // needed: a launch without a link is normal.
    deep_link::accept_launch(setup.app, own_args);

    Application& app = setup.app;
    setup.commands.add("plugin:deep-link|get_current", sync_command([](const CommandArgs&, AppHandle&) -> Json {
                         auto& d = links();
                         std::lock_guard lock(d.mutex);
                         // Null tells the page that no link has arrived in this run.
                         if (!d.current) return nullptr;
                         return Json::array({*d.current});
                       }));
    setup.commands.add("plugin:deep-link|is_registered",
                       sync_command([&app](const CommandArgs& args, AppHandle&) -> Json {
                         auto protocol = args.required<std::string>("protocol");
                         GRef<GAppInfo> info(g_app_info_get_default_for_uri_scheme(protocol.c_str()));
                         // True only when the scheme's default handler is this program's own
                         // entry; no handler, or another program's, gives false. g_strcmp0 also
                         // copes with a handler that has no id.
                         return info && g_strcmp0(g_app_info_get_id(info.get()), desktop_file_name(app).c_str()) == 0;
                       }));
  }};
}

}  // namespace velmar::fw::gui

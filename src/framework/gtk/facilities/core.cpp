// The core namespaces every window has: app, window, event and path.
#include <filesystem>

#include "framework/gtk/facilities/facilities.hpp"
#include "framework/gtk/glib_owned.hpp"

namespace velmar::fw::gui {

namespace fs = std::filesystem;

namespace {

// Maps a directory name from the page to a folder. The App* names come from the application's own
// paths; the rest are worked out at each call from the environment or the running program. A name
// that matches none throws, so a misspelt name never turns into some default folder.
fs::path base_directory(const std::string& name, const AppPaths& p) {
  const char* home = std::getenv("HOME");
  fs::path h = home ? home : "/";
  // An XDG variable counts only when it holds an absolute path. Unset, empty or relative values
  // fall back to the folder under home: XDG_CONFIG_HOME=conf still gives $HOME/.config.
  auto xdg = [&](const char* var, const char* fallback) {
    const char* v = std::getenv(var);
    return v && *v == '/' ? fs::path(v) : h / fallback;
  };
  if (name == "AppLocalData") return p.local_data;
  if (name == "AppData") return p.data;
  if (name == "AppConfig") return p.config;
  if (name == "AppCache") return p.cache;
  if (name == "AppLog") return p.log;
  if (name == "Home") return h;
  if (name == "Temp") return fs::temp_directory_path();
  if (name == "Config") return xdg("XDG_CONFIG_HOME", ".config");
  if (name == "Data" || name == "LocalData") return xdg("XDG_DATA_HOME", ".local/share");
  if (name == "Cache") return xdg("XDG_CACHE_HOME", ".cache");
  // The link names the running executable, so this is the folder the program was started from,
  // whatever the working directory is.
  if (name == "Resource") return fs::read_symlink("/proc/self/exe").parent_path();
  throw std::runtime_error("unknown path: " + name);
}

std::string as_text(const fs::path& p) { return p.string(); }

// The commands keep a reference to app and read its context when they are called, so app must
// outlive the table they are added to.
void add_app(CommandTable& c, Application& app) {
  c.add("plugin:app|name", sync_command([&app](const CommandArgs&, AppHandle&) -> Json {
          return Json(app.context().package.product_name);
        }));
  c.add("plugin:app|version", sync_command([&app](const CommandArgs&, AppHandle&) -> Json {
          return Json(app.context().package.version_text);
        }));
  c.add("plugin:app|identifier", sync_command([&app](const CommandArgs&, AppHandle&) -> Json {
          return Json(app.context().identifier);
        }));
}

// The window commands act on window "main", the only one; another label is an error.
GtkWindow* main_window(Application& app, const CommandArgs& args) {
  auto label = args.optional<std::string>("label").value_or("main");
  // The window pointer is null once the window has been destroyed, so this check also keeps the
  // callers from handing GTK a null window.
  if (label != "main" || !app.window()) throw std::runtime_error("window not found: " + label);
  return app.window();
}

void add_window(CommandTable& c, Application& app) {
  // Hiding keeps the window alive and the event loop running; show brings the same window back.
  c.add("plugin:window|hide", sync_command([&app](const CommandArgs& args, AppHandle&) -> Json {
          gtk_widget_hide(GTK_WIDGET(main_window(app, args)));
          return nullptr;
        }));
  c.add("plugin:window|show", sync_command([&app](const CommandArgs& args, AppHandle&) -> Json {
          gtk_widget_show(GTK_WIDGET(main_window(app, args)));
          return nullptr;
        }));
  // Closing leads to the window's "destroy" signal, whose handler in Application ends the event
  // loop.
  c.add("plugin:window|close", sync_command([&app](const CommandArgs& args, AppHandle&) -> Json {
          gtk_window_close(main_window(app, args));
          return nullptr;
        }));
  c.add("plugin:window|set_focus", sync_command([&app](const CommandArgs& args, AppHandle&) -> Json {
          gtk_window_present(main_window(app, args));
          return nullptr;
        }));
  c.add("plugin:window|unminimize", sync_command([&app](const CommandArgs& args, AppHandle&) -> Json {
          gtk_window_deiconify(main_window(app, args));
          return nullptr;
        }));
  c.add("plugin:window|theme", sync_command([&app](const CommandArgs& args, AppHandle&) -> Json {
          // Called only for its check: another label or a window already gone throws here, though
          // the theme is read from settings shared by all windows.
          main_window(app, args);
          gboolean dark = FALSE;
          gchar* theme_name = nullptr;
          g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name",
                       &theme_name, nullptr);
          // g_object_get hands over a copy of the name, which the owner frees on every way out.
          GOwned<> theme(theme_name);
          // Either sign is enough: the preference for dark, or a theme name such as "Adwaita-dark"
          // or "Adwaita:dark". A missing name counts as light unless the preference is set.
          const bool is_dark = dark || (theme && (g_str_has_suffix(theme.get(), "-dark") || g_str_has_suffix(theme.get(), ":dark")));
          return is_dark ? "dark" : "light";
        }));
}

void add_event(CommandTable& c) {
  // An event from the page to every listener of the page.
  c.add("plugin:event|emit", sync_command([](const CommandArgs& args, AppHandle& app) -> Json {
          auto event = args.required<std::string>("event");
          // A call without a payload still emits the event, with null as its payload.
          app.emit(event, args.optional<Json>("payload").value_or(nullptr));
          return nullptr;
        }));
}

void add_path(CommandTable& c) {
  c.add("plugin:path|resolve_directory", sync_command([](const CommandArgs& args, AppHandle& app) -> Json {
          fs::path base = base_directory(args.required<std::string>("directory"), app.paths());
          // An empty rest is skipped because appending it would add a trailing slash to the
          // folder.
          if (auto rest = args.optional<std::string>("path"); rest && !rest->empty()) base /= *rest;
          return as_text(base.lexically_normal());
        }));
  c.add("plugin:path|join", sync_command([](const CommandArgs& args, AppHandle&) -> Json {
          fs::path out;
          // Parts are appended by the rules of std::filesystem: an absolute part replaces what
          // came before, so "/a" and "/b" give "/b". Empty parts are skipped.
          for (const auto& part : args.required<std::vector<std::string>>("paths")) {
            if (part.empty()) continue;
            out /= part;
          }
          // Normalising works on the text alone and may leave a trailing slash, which the loop
          // below removes; it stops at one character so that the root stays "/".
          std::string text = out.lexically_normal().string();
          while (text.size() > 1 && text.back() == '/') text.pop_back();
          // The text is empty only when no part held anything; "." then stands for the current
          // folder.
          return text.empty() ? "." : text;
        }));
  // Like join, but starting from the process's working directory, so the result is absolute: in
  // /home/u, the parts "a" and "../b" give /home/u/b.
  c.add("plugin:path|resolve", sync_command([](const CommandArgs& args, AppHandle&) -> Json {
          fs::path out = fs::current_path();
          for (const auto& part : args.required<std::vector<std::string>>("paths")) out /= part;
          std::string text = out.lexically_normal().string();
          while (text.size() > 1 && text.back() == '/') text.pop_back();
          return text;
        }));
  c.add("plugin:path|normalize", sync_command([](const CommandArgs& args, AppHandle&) -> Json {
          auto p = args.required<std::string>("path");
          // Purely textual: "a/./b//c/.." becomes "a/b/" and then "a/b" after the trim. Symlinks
          // are not followed, so the result can name another place than the kernel would reach.
          std::string text = fs::path(p).lexically_normal().string();
          while (text.size() > 1 && text.back() == '/') text.pop_back();
          return text.empty() ? "." : text;
        }));
  c.add("plugin:path|dirname", sync_command([](const CommandArgs& args, AppHandle&) -> Json {
          fs::path p(args.required<std::string>("path"));
          // A bare name such as "song.flac" has no parent and throws, while "/" is its own parent
          // and is answered as it is.
          if (!p.has_parent_path()) throw std::runtime_error("path has no parent: " + p.string());
          return as_text(p.parent_path());
        }));
  c.add("plugin:path|basename", sync_command([](const CommandArgs& args, AppHandle&) -> Json {
          std::string name = fs::path(args.required<std::string>("path")).filename().string();
          // The ending is compared as given, dot included: "song.flac" with ".flac" gives "song",
          // with "flac" it gives "song.". The name must be longer than the ending, so a file
          // called just ".flac" keeps its name.
          if (auto ext = args.optional<std::string>("ext");
              ext && name.size() > ext->size() && name.compare(name.size() - ext->size(), ext->size(), *ext) == 0)
            name.resize(name.size() - ext->size());
          return name;
        }));
  c.add("plugin:path|extname", sync_command([](const CommandArgs& args, AppHandle&) -> Json {
          std::string ext = fs::path(args.required<std::string>("path")).extension().string();
          // A leading dot does not start an extension, so ".bashrc" throws here. Past this check
          // the text begins with a dot, which substr drops: "a.tar.gz" gives "gz".
          if (ext.empty()) throw std::runtime_error("path has no extension");
          return ext.substr(1);
        }));
  c.add("plugin:path|is_absolute", sync_command([](const CommandArgs& args, AppHandle&) -> Json {
          return fs::path(args.required<std::string>("path")).is_absolute();
        }));
}

}  // namespace

// The setup object lives only while the facility is initialised, so the commands capture the
// application, never the setup. Event and path commands need neither: they use the handle passed
// with each call.
Facility core_facility() {
  return Facility{"core", [](FacilitySetup& setup) {
                    add_app(setup.commands, setup.app);
                    add_window(setup.commands, setup.app);
                    add_event(setup.commands);
                    add_path(setup.commands);
                  }};
}

}  // namespace velmar::fw::gui

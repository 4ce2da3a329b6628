// Keeps the geometry of window "main" from one run to the next: size, position, maximised,
// visible, decorations and full screen, in "<config folder>/.window-state.json". The state is
// followed while the window lives (it is gone by the time the application exits) and written
// at exit; it is applied when the window is created.
#include <filesystem>
#include <fstream>

#include "framework/gtk/facilities/facilities.hpp"
#include "framework/log.hpp"

namespace velmar::fw::gui {

namespace fs = std::filesystem;

namespace {

struct WindowState {
  int width = 0, height = 0, x = 0, y = 0;
  bool maximized = false, visible = true, decorated = true, fullscreen = false;
  bool known = false;
};

struct Keeper {
  fs::path file;
  WindowState state;
};

Json to_json(const WindowState& s) {
  return Json{{"main",
               {{"width", s.width}, {"height", s.height}, {"x", s.x}, {"y", s.y}, {"maximized", s.maximized},
                {"visible", s.visible}, {"decorated", s.decorated}, {"fullscreen", s.fullscreen}}}};
}

std::optional<WindowState> load(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  try {
    Json j = Json::parse(in).at("main");
    WindowState s;
    s.width = j.at("width").get<int>();
    s.height = j.at("height").get<int>();
    s.x = j.at("x").get<int>();
    s.y = j.at("y").get<int>();
    s.maximized = j.value("maximized", false);
    s.visible = j.value("visible", true);
    s.decorated = j.value("decorated", true);
    s.fullscreen = j.value("fullscreen", false);
    s.known = true;
    return s;
  } catch (const std::exception& e) {
    log::warn("velmar::window_state", "ignoring unreadable window state {}: {}", file.string(), e.what());
    return std::nullopt;
  }
}

void save(const Keeper& k) {
  if (!k.state.known) return;
  std::error_code ec;
  fs::create_directories(k.file.parent_path(), ec);
  fs::path tmp = k.file;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << to_json(k.state).dump();
    if (!out) return;
  }
  fs::rename(tmp, k.file, ec);
}

// Size and position only while the window is in its normal state, so a maximised window
// comes back maximised over the size it had before.
void capture(Keeper& k, GtkWindow* w) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  GdkWindowState flags = gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
  k.state.maximized = flags & GDK_WINDOW_STATE_MAXIMIZED;
  k.state.fullscreen = flags & GDK_WINDOW_STATE_FULLSCREEN;
  k.state.visible = gtk_widget_get_visible(GTK_WIDGET(w));
  k.state.decorated = gtk_window_get_decorated(w);
  if (!k.state.maximized && !k.state.fullscreen && !(flags & GDK_WINDOW_STATE_ICONIFIED)) {
    gtk_window_get_size(w, &k.state.width, &k.state.height);
    gtk_window_get_position(w, &k.state.x, &k.state.y);
  }
  k.state.known = k.state.width > 0 && k.state.height > 0;
}

gboolean on_configure(GtkWidget* w, GdkEvent*, gpointer data) {
  capture(*static_cast<Keeper*>(data), GTK_WINDOW(w));
  return FALSE;
}
gboolean on_state(GtkWidget* w, GdkEventWindowState*, gpointer data) {
  capture(*static_cast<Keeper*>(data), GTK_WINDOW(w));
  return FALSE;
}
gboolean on_delete(GtkWidget* w, GdkEvent*, gpointer data) {
  auto* k = static_cast<Keeper*>(data);
  capture(*k, GTK_WINDOW(w));
  save(*k);
  return FALSE;
}

void apply(const WindowState& s, GtkWindow* w) {
  gtk_window_set_default_size(w, s.width, s.height);
  gtk_window_move(w, s.x, s.y);
  gtk_window_set_decorated(w, s.decorated);
  if (s.maximized) gtk_window_maximize(w);
  if (s.fullscreen) gtk_window_fullscreen(w);
  // A window saved hidden is still shown: a program without a visible window cannot be reached.
}

}  // namespace

Facility window_state_facility(const std::string& state_file) {
  return Facility{"window-state", [state_file](FacilitySetup& setup) {
    auto* keeper = new Keeper{setup.app.handle().paths().config / state_file, {}};  // lives as long as the process
    setup.app.on_window_created([keeper](Application& app) {
      if (auto saved = load(keeper->file)) {
        keeper->state = *saved;
        apply(*saved, app.window());
      }
      g_signal_connect(app.window(), "configure-event", G_CALLBACK(on_configure), keeper);
      g_signal_connect(app.window(), "window-state-event", G_CALLBACK(on_state), keeper);
      g_signal_connect(app.window(), "delete-event", G_CALLBACK(on_delete), keeper);
    });
    setup.app.on_exit([keeper](Application&) { save(*keeper); });

    auto& c = setup.commands;
    c.add("plugin:window-state|filename", sync_command([state_file](const CommandArgs&, AppHandle&) -> Json {
            return state_file;
          }));
    Application& app = setup.app;
    c.add("plugin:window-state|save_window_state", sync_command([keeper, &app](const CommandArgs&, AppHandle&) -> Json {
            if (app.window()) capture(*keeper, app.window());
            save(*keeper);
            return nullptr;
          }));
    c.add("plugin:window-state|restore_state", sync_command([keeper, &app](const CommandArgs&, AppHandle&) -> Json {
            if (auto saved = load(keeper->file); saved && app.window()) {
              gtk_window_resize(app.window(), saved->width, saved->height);
              apply(*saved, app.window());
            }
            return nullptr;
          }));
  }};
}

}  // namespace velmar::fw::gui

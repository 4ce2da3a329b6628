// The framework's facilities, registered by start-up in a fixed order. Each adds its
// "plugin:<name>|<command>" commands and hooks while it is initialised.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "framework/gtk/application.hpp"

namespace velmar::fw::gui {

// Called in the running instance with a second launch's arguments and working folder.
using SecondLaunchCallback =
    std::function<void(Application&, const std::vector<std::string>& args, const std::string& cwd)>;

Facility updater_facility();
Facility upload_facility();
Facility window_state_facility(const std::string& state_file);
Facility single_instance_facility(SecondLaunchCallback on_second_launch);
Facility shell_facility();
Facility fs_facility();
Facility dialog_facility();
Facility opener_facility();
Facility deep_link_facility();
Facility os_facility();
Facility notification_facility();
Facility log_facility();
Facility http_facility();
Facility udp_facility();
// The desktop session's secret store: "plugin:secret-store|store", "|lookup" and "|clear".
Facility secret_store_facility();
// The deep-link facility's side that start-up uses: the link of a launch's arguments, and the
// registration of the configured schemes with the desktop.
namespace deep_link {
// When args is exactly {program, url} and the url's scheme is configured: makes it the current
// link and emits "deep-link://new-url" with it. Answers whether it did.
bool accept_launch(Application& app, const std::vector<std::string>& args);
// Writes the desktop entry, refreshes the desktop database and makes the program the default
// handler of each scheme. Throws "Failed to run OS command `<command>`: <error>".
void register_schemes(Application& app);
bool present();
}  // namespace deep_link

// The bus names of the hand-over, derived from the application identifier.
std::string single_instance_bus_name(const std::string& identifier);
std::string single_instance_object_path(const std::string& bus_name);

// The core namespaces (app, window, event, path, webview, ...) that every window has.
Facility core_facility();

}  // namespace velmar::fw::gui

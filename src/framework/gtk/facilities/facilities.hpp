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
// The core namespaces (app, window, event, path, webview, ...) that every window has.
Facility core_facility();

}  // namespace velmar::fw::gui

// Second launches and the program's URL scheme with the desktop.
#pragma once
#include <string>
#include <vector>

#include "framework/gtk/application.hpp"

namespace velmar {

// In the running instance: a second launch handed over its arguments and working folder.
void forward_second_instance(fw::gui::Application& app, const std::vector<std::string>& args, const std::string& cwd);

// The setup step: registers the deep-link schemes with the desktop (skipped in Flatpak and Snap).
void register_deep_link_schemes(fw::gui::Application& app);

}  // namespace velmar

/*
 * Handles a second launch inside the running instance and decides whether to register the URL
 * scheme.
 */
#include "lib/startup/second_launch.hpp"

#include <cstdlib>

#include "framework/gtk/facilities/facilities.hpp"
#include "framework/log.hpp"

namespace velmar {

void forward_second_instance(fw::gui::Application& app, const std::vector<std::string>& args, const std::string&) {
  fw::gui::deep_link::accept_launch(app, args);
  // The link is expected in args[1]; without it the launch ends here and the window is not raised.
  if (args.size() < 2) return;
  log::print_line(stdout, "Forwarding deep link to running instance: " + log::escape_control(args[1]));
  if (!app.window()) return;
  gtk_window_present(app.window());
  app.host().emit("spotify-callback", Json(args[1]));
}

void register_deep_link_schemes(fw::gui::Application& app) {
  // Only presence counts: a variable set to empty text also skips the registration.
  const char* flatpak = std::getenv("FLATPAK_ID");
  const char* snap = std::getenv("SNAP");
  if (flatpak || snap) return;  // the package's own desktop integration handles the scheme
  fw::gui::deep_link::register_schemes(app);
}

}  // namespace velmar

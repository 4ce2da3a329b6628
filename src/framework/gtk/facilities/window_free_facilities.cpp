// The window-free facilities as the program registers them.
#include "framework/gtk/facilities/facilities.hpp"
#include "framework/gtk/facilities/window_free.hpp"

namespace velmar::fw::gui {

// Building the Facility adds no commands yet; that happens when its function is called with a
// FacilitySetup.
Facility fs_facility() {
  return Facility{"fs", [](FacilitySetup& setup) { add_fs_commands(setup.commands); }};
}

Facility upload_facility() {
  return Facility{"upload", [](FacilitySetup& setup) { add_upload_commands(setup.commands); }};
}

Facility shell_facility() {
  return Facility{"shell", [](FacilitySetup& setup) {
                    add_shell_commands(setup.commands);
                    // Companions are processes of their own and could outlast the program, so the
                    // exit hook stops them.
                    setup.app.on_exit([](Application&) { stop_companions(); });
                  }};
}

}  // namespace velmar::fw::gui

#include "framework/gtk/facilities/facilities.hpp"

namespace velmar::fw::gui {

Facility shell_facility() { return Facility{"shell", nullptr}; }

}  // namespace velmar::fw::gui

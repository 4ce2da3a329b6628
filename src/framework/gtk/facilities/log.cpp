#include "framework/gtk/facilities/facilities.hpp"

namespace velmar::fw::gui {

Facility log_facility() { return Facility{"log", nullptr}; }

}  // namespace velmar::fw::gui

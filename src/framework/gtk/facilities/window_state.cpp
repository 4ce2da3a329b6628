#include "framework/gtk/facilities/facilities.hpp"

namespace velmar::fw::gui {

Facility window_state_facility(const std::string&) { return Facility{"window-state", nullptr}; }

}  // namespace velmar::fw::gui

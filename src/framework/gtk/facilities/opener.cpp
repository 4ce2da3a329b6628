#include "framework/gtk/facilities/facilities.hpp"

namespace velmar::fw::gui {

Facility opener_facility() { return Facility{"opener", nullptr}; }

}  // namespace velmar::fw::gui

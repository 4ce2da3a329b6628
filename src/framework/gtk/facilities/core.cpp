#include "framework/gtk/facilities/facilities.hpp"

namespace velmar::fw::gui {

Facility core_facility() { return Facility{"core", nullptr}; }

}  // namespace velmar::fw::gui

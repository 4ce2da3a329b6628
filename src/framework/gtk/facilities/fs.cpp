#include "framework/gtk/facilities/facilities.hpp"

namespace velmar::fw::gui {

Facility fs_facility() { return Facility{"fs", nullptr}; }

}  // namespace velmar::fw::gui

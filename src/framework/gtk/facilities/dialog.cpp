#include "framework/gtk/facilities/facilities.hpp"

namespace velmar::fw::gui {

Facility dialog_facility() { return Facility{"dialog", nullptr}; }

}  // namespace velmar::fw::gui

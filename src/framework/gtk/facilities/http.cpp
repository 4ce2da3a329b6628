#include "framework/gtk/facilities/facilities.hpp"

namespace velmar::fw::gui {

Facility http_facility() { return Facility{"http", nullptr}; }

}  // namespace velmar::fw::gui

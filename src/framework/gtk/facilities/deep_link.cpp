#include "framework/gtk/facilities/facilities.hpp"

namespace velmar::fw::gui {

Facility deep_link_facility() { return Facility{"deep-link", nullptr}; }

}  // namespace velmar::fw::gui

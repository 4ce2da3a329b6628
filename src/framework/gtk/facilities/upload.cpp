#include "framework/gtk/facilities/facilities.hpp"

namespace velmar::fw::gui {

Facility upload_facility() { return Facility{"upload", nullptr}; }

}  // namespace velmar::fw::gui

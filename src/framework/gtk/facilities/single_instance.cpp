#include "framework/gtk/facilities/facilities.hpp"

namespace velmar::fw::gui {

Facility single_instance_facility(SecondLaunchCallback) { return Facility{"single-instance", nullptr}; }

}  // namespace velmar::fw::gui

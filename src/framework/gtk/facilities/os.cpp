/*
 * Provides the "os" facility as a bare name without a setup function.
 */
#include "framework/gtk/facilities/facilities.hpp"

namespace velmar::fw::gui {

Facility os_facility() { return Facility{"os", nullptr}; }

}  // namespace velmar::fw::gui

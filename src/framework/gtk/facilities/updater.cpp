/*
 * Builds the "updater" facility entry with a null setup function.
 */
#include "framework/gtk/facilities/facilities.hpp"

namespace velmar::fw::gui {

Facility updater_facility() { return Facility{"updater", nullptr}; }

}  // namespace velmar::fw::gui

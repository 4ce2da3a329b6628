/*
 * Builds the "udp" facility entry with a null setup function.
 */
#include "framework/gtk/facilities/facilities.hpp"

namespace velmar::fw::gui {

Facility udp_facility() { return Facility{"udp", nullptr}; }

}  // namespace velmar::fw::gui

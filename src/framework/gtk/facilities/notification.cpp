/*
 * Provides the "notification" facility as a bare name without a setup function.
 */
#include "framework/gtk/facilities/facilities.hpp"

namespace velmar::fw::gui {

Facility notification_facility() { return Facility{"notification", nullptr}; }

}  // namespace velmar::fw::gui

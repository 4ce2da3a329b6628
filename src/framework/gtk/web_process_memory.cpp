/*
 * Sets a web view's hardware acceleration policy to never, and trims the glibc heap without
 * keeping padding.
 */
#include "framework/gtk/web_process_memory.hpp"

#include <malloc.h>

namespace velmar::fw::gui {

void paint_without_compositing(WebKitSettings* settings) {
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

void release_free_heap() { malloc_trim(0); }

}  // namespace velmar::fw::gui

#include "framework/gtk/web_process_memory.hpp"

#include <malloc.h>

namespace velmar::fw::gui {

namespace {
// The web process's memory limit in MB: its own pages at idle are 55 MiB with an empty profile and
// 65 to 80 with 50,000 tracks, so it settles there sooner after the start and after a busy moment
// (measured: 8 to 12 MiB less at 5 s after the start in most starts, the same after 30 s).
constexpr guint kWebProcessMemoryLimitMb = 150;
}  // namespace

void paint_without_compositing(WebKitSettings* settings) {
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

WebKitWebContext* new_web_context(WebKitWebsiteDataManager* data_manager) {
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMb);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager,
                                                  "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  return context;
}

void release_free_heap() { malloc_trim(0); }

}  // namespace velmar::fw::gui

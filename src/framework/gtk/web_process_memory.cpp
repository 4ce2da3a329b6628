#include "framework/gtk/web_process_memory.hpp"

#include <glib.h>
#include <malloc.h>

namespace velmar::fw::gui {

void prefer_cpu_painting() { g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE); }

void release_free_heap() { malloc_trim(0); }

}  // namespace velmar::fw::gui

// Serves the embedded interface on the program's own URL scheme.
#pragma once
#include <webkit2/webkit2.h>

namespace velmar::fw::gui {
void register_app_scheme(WebKitWebContext* context);
}

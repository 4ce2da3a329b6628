// Serves the embedded interface on the program's own URL scheme.
#pragma once
#include <webkit2/webkit2.h>

#include <string>

namespace velmar::fw::gui {
void register_app_scheme(WebKitWebContext* context, const std::string& scheme);
}

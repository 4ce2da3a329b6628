// Serves the embedded interface on the program's own URL scheme, and hands its calls that carry
// bytes (POST kBodyCallPath, body_calls.hpp) to `calls`.
#pragma once
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace velmar::fw::gui {
using BodyCallRoute = std::function<void(WebKitURISchemeRequest*)>;
void register_app_scheme(WebKitWebContext* context, const std::string& scheme, BodyCallRoute calls);
}

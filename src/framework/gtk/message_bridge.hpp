// Carries the page's calls (script messages with a reply) to the invoker and the answers back.
#pragma once
#include <webkit2/webkit2.h>

#include "framework/invoker.hpp"

namespace velmar::fw::gui {

class Application;

// The script's global is window.webkit.messageHandlers.velmar.
void connect_message_bridge(WebKitUserContentManager* manager, Application& app, Invoker& invoker);

}  // namespace velmar::fw::gui

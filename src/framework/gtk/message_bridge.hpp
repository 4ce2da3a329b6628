// Carries the page's calls (script messages with a reply) to the invoker and the answers back;
// calls that carry bytes go as requests to the program's scheme instead (body_calls.hpp).
#pragma once
#include <webkit2/webkit2.h>

#include <string>

#include "framework/invoker.hpp"

namespace velmar::fw::gui {

class Application;

// The text of an answer as the page's bridge reads it: {"ok": value}, {"err": value}, or bytes
// as {"ok64": base64}.
std::string reply_envelope_text(Answer answer);

// The script's global is window.webkit.messageHandlers.velmar.
void connect_message_bridge(WebKitUserContentManager* manager, Application& app, Invoker& invoker);

}  // namespace velmar::fw::gui

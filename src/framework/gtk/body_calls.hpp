// Calls that carry bytes (a file write of a large document) as the body of a POST to the
// program's own scheme: the bytes reach the native side as they are, where a script message
// could carry them only as base64 text inside its serialised value.
#pragma once
#include <webkit2/webkit2.h>

#include <string>

#include "framework/invoker.hpp"

namespace velmar::fw::gui {

class Application;

// The path of such calls on the program's scheme.
inline constexpr const char* kBodyCallPath = "/__call";

// A secret made for one run, given to the bridge script of window "main" only: a request without
// it (another frame, another page) never reaches the invoker.
std::string make_body_call_token();

// Takes a POST to kBodyCallPath: the command key and its named values travel in headers, the
// bytes as the body; the answer is the reply envelope, or the bytes of a bytes answer.
void serve_body_call(WebKitURISchemeRequest* request, Application& app, Invoker& invoker, const std::string& token);

}  // namespace velmar::fw::gui

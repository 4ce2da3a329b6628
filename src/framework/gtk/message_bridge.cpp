/*
 * Turns script messages into requests for the invoker and sends each answer back as JSON text.
 * on_message wraps the pending reply in a Responder, reads "cmd" and "args" from the message
 * object, and either rejects a malformed call itself or hands the request on. The Responder's
 * callback then builds the envelope and settles the reply.
 */
#include "framework/gtk/message_bridge.hpp"

#include <cstring>

#include "framework/gtk/application.hpp"
#include "framework/gtk/glib_owned.hpp"

namespace velmar::fw::gui {

namespace {

struct BridgeData {
  Application* app;
  Invoker* invoker;
};

// A missing property and one that is not a string look the same to the caller: empty text with
// present set to false. A numeric "args" is therefore treated as if none were given.
std::string string_property(JSCValue* object, const char* name, bool* present) {
  GRef<JSCValue> v(jsc_value_object_get_property(object, name));
  *present = v && jsc_value_is_string(v.get());
  return *present ? take_text(jsc_value_to_string(v.get())) : std::string();
}

void reply_with(WebKitScriptMessageReply* reply, JSCContext* context, Answer answer) {
  GRef<JSCValue> value(jsc_value_new_string(context, reply_envelope_text(std::move(answer)).c_str()));
  webkit_script_message_reply_return_value(reply, value.get());
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* bridge = static_cast<BridgeData*>(data);
  JSCContext* context = jsc_value_get_context(message);
  // The answer may come after this handler has returned, so the context and the reply are each
  // held by a reference that the callback below gives up. That callback has to run once per call:
  // without it both leak, and a second run would release them too often.
  g_object_ref(context);
  webkit_script_message_reply_ref(reply);
  Responder responder(&bridge->app->host(), [reply, context](Answer answer) {
    reply_with(reply, context, std::move(answer));
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });

  if (!jsc_value_is_object(message)) {
    responder.reject(Json("malformed native call"));
    return TRUE;
  }
  bool has_cmd = false, has_args = false;
  InvokeRequest request;
  request.key = string_property(message, "cmd", &has_cmd);
  std::string args_text = string_property(message, "args", &has_args);
  request.window_label = "main";
  request.local_page = bridge->app->is_local_page(webkit_web_view_get_uri(bridge->app->webview()));
  request.responder = responder;
  if (!has_cmd) {
    responder.reject(Json("malformed native call"));
    return TRUE;
  }
  if (has_args) {
    try {
      request.args = parse_bounded_json(args_text);
    } catch (const std::exception& e) {
      responder.reject(Json(std::string("arguments are not JSON: ") + e.what()));
      return TRUE;
    }
  }
  bridge->invoker->invoke(std::move(request));
  return TRUE;
}

}  // namespace

std::string reply_envelope_text(Answer answer) {
  if (answer.ok && answer.bytes) {
    // Bytes go back as base64 text: typed arrays in replies do not survive the serialisation.
    return "{\"ok64\":\"" + take_text(g_base64_encode(answer.bytes->data(), answer.bytes->size())) + "\"}";
  }
  Json envelope = Json::object();
  envelope[answer.ok ? "ok" : "err"] = std::move(answer.value);
  // Invalid UTF-8 in an answer is replaced; the default handler would throw here.
  return envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void connect_message_bridge(WebKitUserContentManager* manager, Application& app, Invoker& invoker) {
  auto* data = new BridgeData{&app, &invoker};  // lives as long as the process
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "velmar", nullptr);
  // The signal's detail after "::" has to match the name registered above.
  g_signal_connect(manager, "script-message-with-reply-received::velmar", G_CALLBACK(on_message), data);
}

}  // namespace velmar::fw::gui

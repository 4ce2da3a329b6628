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

std::string string_property(JSCValue* object, const char* name, bool* present) {
  GRef<JSCValue> v(jsc_value_object_get_property(object, name));
  *present = v && jsc_value_is_string(v.get());
  return *present ? take_text(jsc_value_to_string(v.get())) : std::string();
}

void reply_with(WebKitScriptMessageReply* reply, JSCContext* context, Answer answer) {
  std::string text;
  if (answer.ok && answer.bytes) {
    // Bytes go back as base64 text: typed arrays in replies do not survive the serialisation.
    text = "{\"ok64\":\"" + take_text(g_base64_encode(answer.bytes->data(), answer.bytes->size())) + "\"}";
  } else {
    Json envelope = Json::object();
    envelope[answer.ok ? "ok" : "err"] = std::move(answer.value);
    text = envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  GRef<JSCValue> value(jsc_value_new_string(context, text.c_str()));
  webkit_script_message_reply_return_value(reply, value.get());
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* bridge = static_cast<BridgeData*>(data);
  JSCContext* context = jsc_value_get_context(message);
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
  GRef<JSCValue> bytes(jsc_value_object_get_property(message, "bytes"));
  // Typed arrays do not survive the message's serialisation; the page sends bytes as base64 text.
  bool has_bytes64 = false;
  std::string bytes64 = string_property(message, "bytes64", &has_bytes64);
  if (has_bytes64 || (bytes && jsc_value_is_typed_array(bytes.get()))) {
    if (has_bytes64) {
      gsize length = 0;
      GOwned<guchar> decoded(g_base64_decode(bytes64.c_str(), &length));
      request.bytes = Bytes(decoded.get(), decoded.get() + length);
    } else {
      gsize length = 0;
      auto* data_ptr = static_cast<const std::uint8_t*>(jsc_value_typed_array_get_data(bytes.get(), &length));
      request.bytes = Bytes(data_ptr, data_ptr + length);
    }
    // A bytes call carries its named values (the path of a file write) in its headers.
    bool has_headers = false;
    std::string headers_text = string_property(message, "headers", &has_headers);
    if (has_headers) {
      try {
        request.args = parse_bounded_json(headers_text);
      } catch (const std::exception& e) {
        responder.reject(Json(std::string("headers are not JSON: ") + e.what()));
        return TRUE;
      }
    }
  } else if (has_args) {
    try {
      request.args = parse_bounded_json(args_text);
    } catch (const std::exception& e) {
      responder.reject(Json(std::string("arguments are not JSON: ") + e.what()));
      return TRUE;
    }
  }
  bytes.reset();
  bridge->invoker->invoke(std::move(request));
  return TRUE;
}

}  // namespace

void connect_message_bridge(WebKitUserContentManager* manager, Application& app, Invoker& invoker) {
  auto* data = new BridgeData{&app, &invoker};  // lives as long as the process
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "velmar", nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::velmar", G_CALLBACK(on_message), data);
}

}  // namespace velmar::fw::gui

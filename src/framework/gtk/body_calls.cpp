#include "framework/gtk/body_calls.hpp"

#include <libsoup/soup.h>
#include <sys/random.h>

#include <cerrno>
#include <memory>
#include <stdexcept>

#include "framework/gtk/application.hpp"
#include "framework/gtk/glib_owned.hpp"
#include "framework/gtk/message_bridge.hpp"

namespace velmar::fw::gui {

namespace {

constexpr const char* kTokenHeader = "X-Velmar-Call";
constexpr const char* kCommandHeader = "X-Velmar-Command";
// The call's named values (the path of a file write), JSON, percent-encoded: header values
// carry no text outside Latin-1, and paths may.
constexpr const char* kValuesHeader = "X-Velmar-Headers";

void refuse(WebKitURISchemeRequest* request, const std::string& why) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, why.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

std::string header(SoupMessageHeaders* headers, const char* name, bool* present) {
  const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
  *present = value != nullptr;
  return value ? value : "";
}

std::string unescaped(const std::string& text, bool* ok) {
  GOwned<> plain(g_uri_unescape_string(text.c_str(), nullptr));
  *ok = plain != nullptr;
  return plain ? std::string(plain.get()) : std::string();
}

// The answer as the response: bytes as they are, anything else as the reply envelope.
void finish_with(WebKitURISchemeRequest* request, Answer answer) {
  const bool raw = answer.ok && answer.bytes;
  auto* body = new Bytes(raw ? std::move(*answer.bytes) : Bytes());
  if (!raw) {
    std::string text = reply_envelope_text(std::move(answer));
    body->assign(text.begin(), text.end());
  }
  GRef<GInputStream> stream(g_memory_input_stream_new_from_data(body->data(), static_cast<gssize>(body->size()), nullptr));
  // The buffer lives as long as the stream that reads it.
  g_object_set_data_full(G_OBJECT(stream.get()), "velmar-bytes", body, [](gpointer p) { delete static_cast<Bytes*>(p); });
  GRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body->size())));
  const char* type = raw ? "application/octet-stream" : "application/json";
  webkit_uri_scheme_response_set_content_type(response.get(), type);
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// One call whose body is still being read.
struct PendingCall {
  Invoker* invoker;
  InvokeRequest call;
  GRef<GInputStream> body;
  Bytes bytes;
};

// Large reads: the engine's body stream reads on a worker thread for each read of the main
// loop, so reads of a few KiB would hop threads hundreds of times a mebibyte.
constexpr gsize kBodyReadBytes = 4 << 20;

void read_more(PendingCall* pending);

void on_body_read(GObject*, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<PendingCall*>(data);
  GErrorSlot error;
  GOwnedBy<GBytes, g_bytes_unref> chunk(g_input_stream_read_bytes_finish(pending->body.get(), result, error.out()));
  if (!chunk) {
    std::unique_ptr<PendingCall> done(pending);
    done->call.responder.reject(Json("the call's body could not be read: " + error.message("unknown error")));
    return;
  }
  gsize size = 0;
  const auto* data_ptr = static_cast<const std::uint8_t*>(g_bytes_get_data(chunk.get(), &size));
  if (size == 0) {
    std::unique_ptr<PendingCall> done(pending);
    done->call.bytes = std::move(done->bytes);
    done->invoker->invoke(std::move(done->call));
    return;
  }
  pending->bytes.insert(pending->bytes.end(), data_ptr, data_ptr + size);
  read_more(pending);
}

void read_more(PendingCall* pending) {
  g_input_stream_read_bytes_async(pending->body.get(), kBodyReadBytes, G_PRIORITY_DEFAULT, nullptr, on_body_read, pending);
}

}  // namespace

std::string make_body_call_token() {
  unsigned char raw[16];
  std::size_t got = 0;
  while (got < sizeof raw) {
    ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
    else if (errno != EINTR) throw std::runtime_error("no random bytes for the call token");
  }
  static const char* digits = "0123456789abcdef";
  std::string token;
  for (unsigned char b : raw) {
    token.push_back(digits[b >> 4]);
    token.push_back(digits[b & 15]);
  }
  return token;
}

void serve_body_call(WebKitURISchemeRequest* request, Application& app, Invoker& invoker, const std::string& token) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  bool has_token = false, has_command = false, has_values = false;
  const std::string given = header(headers, kTokenHeader, &has_token);
  // Only the bridge script of window "main" knows the token: other frames and pages are refused.
  if (webkit_uri_scheme_request_get_web_view(request) != app.webview() || !has_token || given != token) {
    refuse(request, "not a call of the program's page");
    return;
  }
  bool ok = false;
  InvokeRequest call;
  call.key = unescaped(header(headers, kCommandHeader, &has_command), &ok);
  if (!has_command || !ok || call.key.empty()) {
    refuse(request, "malformed native call");
    return;
  }
  call.window_label = "main";
  call.local_page = app.is_local_page(webkit_web_view_get_uri(app.webview()));
  g_object_ref(request);
  call.responder = Responder(&app.host(), [request](Answer answer) {
    finish_with(request, std::move(answer));
    g_object_unref(request);
  });
  const std::string values = unescaped(header(headers, kValuesHeader, &has_values), &ok);
  if (has_values) {
    try {
      if (!ok) throw std::runtime_error("not percent-encoded");
      call.args = parse_bounded_json(values);
    } catch (const std::exception& e) {
      call.responder.reject(Json(std::string("headers are not JSON: ") + e.what()));
      return;
    }
  }

  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) {
    call.bytes = Bytes();
    invoker.invoke(std::move(call));
    return;
  }
  // The body is read on the main loop and handed over whole.
  read_more(new PendingCall{&invoker, std::move(call), GRef<GInputStream>(body), Bytes()});
}

}  // namespace velmar::fw::gui

/*
 * Answers requests on the program's URL scheme. serve_request hands a POST to kBodyCallPath to the
 * route given at registration, and answers everything else from the embedded assets through an
 * in-memory stream. register_app_scheme ties the handler and its route to the web context.
 */
#include "framework/gtk/scheme_handler.hpp"

#include <libsoup/soup.h>

#include <cstring>

#include "framework/assets.hpp"
#include "framework/gtk/body_calls.hpp"
#include "framework/gtk/glib_owned.hpp"

namespace velmar::fw::gui {

namespace {

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // Both method and path have to match; a POST to another path is looked up as an asset.
  if (method && std::strcmp(method, "POST") == 0 && path && std::strcmp(path, kBodyCallPath) == 0) {
    (*static_cast<BodyCallRoute*>(data))(request);
    return;
  }
  auto asset = EmbeddedAssets::instance().serve(path ? path : "");
  // The stream does not copy what it reads, and the response may be read after this function
  // returns. The bytes therefore live on the heap, and the stream's own free callback does nothing
  // because the attached data deletes the vector.
  auto* bytes = new std::vector<std::uint8_t>(std::move(asset.bytes));
  GRef<GInputStream> stream(g_memory_input_stream_new_from_data(
      bytes->data(), static_cast<gssize>(bytes->size()), [](gpointer) {}));
  // The vector lives as long as the stream that reads it.
  g_object_set_data_full(G_OBJECT(stream.get()), "velmar-bytes", bytes,
                         [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); });
  GRef<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(bytes->size())));
  webkit_uri_scheme_response_set_content_type(response.get(), asset.mime.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset.mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const std::string& scheme, BodyCallRoute calls) {
  // The context owns this copy of the route and deletes it through the callback when it drops the
  // registration.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_request, new BodyCallRoute(std::move(calls)),
                                         [](gpointer p) { delete static_cast<BodyCallRoute*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace velmar::fw::gui

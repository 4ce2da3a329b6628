#include "framework/gtk/webview_host.hpp"

namespace velmar::fw::gui {

namespace {
gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}
void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

std::string js_literal(const Json& value) {
  // JSON text is a valid script literal; invalid UTF-8 from native strings is replaced, not fatal.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void WebviewHost::post_to_main(std::function<void()> fn) {
  // Idle sources of one priority run in the order they were added: posting keeps FIFO order.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), free_posted);
}

void WebviewHost::run_script(const std::string& script) {
  if (!view_) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void WebviewHost::deliver_event(const std::string& event, const Json& payload) {
  run_script("window.__VELMAR_IPC__&&window.__VELMAR_IPC__.__deliverEvent(" + js_literal(event) + "," +
             js_literal(payload) + ")");
}

void WebviewHost::deliver_channel(std::uint64_t channel_id, std::uint64_t index, const Json& message) {
  run_script("window.__VELMAR_IPC__&&window.__VELMAR_IPC__.__deliverChannel(" + std::to_string(channel_id) + "," +
             std::to_string(index) + "," + js_literal(message) + ")");
}

}  // namespace velmar::fw::gui

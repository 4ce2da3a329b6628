// The Host of the program: the GLib main loop and the web view of window "main".
#pragma once
#include <webkit2/webkit2.h>

#include <thread>

#include "framework/host.hpp"

namespace velmar::fw::gui {

class WebviewHost : public Host {
 public:
  WebviewHost() : main_thread_(std::this_thread::get_id()) {}
  void set_view(WebKitWebView* view) { view_ = view; }

  void post_to_main(std::function<void()> fn) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  void deliver_event(const std::string& event, const Json& payload) override;
  void deliver_channel(std::uint64_t channel_id, std::uint64_t index, const Json& message) override;

  // Main thread only: runs a script in the page, fire and forget.
  void run_script(const std::string& script);

 private:
  std::thread::id main_thread_;
  WebKitWebView* view_ = nullptr;
};

std::string js_literal(const Json& value);

}  // namespace velmar::fw::gui

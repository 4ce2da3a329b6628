// The desktop application over GTK 3 + WebKitGTK: builder, facilities, window "main", event loop.
#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/app_handle.hpp"
#include "framework/command.hpp"
#include "framework/app_context.hpp"
#include "framework/invoker.hpp"

namespace velmar::fw::gui {

class Application;

// What a facility may attach to while it is initialised (in registration order).
struct FacilitySetup {
  Application& app;
  CommandTable& commands;  // its commands, keyed "plugin:<facility>|<command>"
};

struct Facility {
  std::string name;
  std::function<void(FacilitySetup&)> init;  // throws to fail start-up
};

class AppBuilder {
 public:
  AppBuilder();
  AppBuilder& plugin(Facility facility);
  template <class T>
  AppBuilder& manage(std::shared_ptr<T> value) {
    states_->manage(std::move(value));
    return *this;
  }
  StateRegistry& states() { return *states_; }
  AppBuilder& setup(std::function<void(Application&)> step);
  // The program's commands, by the names the interface calls them.
  AppBuilder& commands(CommandTable program);
  // Initialises the facilities in order; throws "failed to initialize plugin `<name>`: <error>".
  std::unique_ptr<Application> build(AppContext context);

 private:
  std::vector<Facility> facilities_;
  std::unique_ptr<StateRegistry> states_;
  std::function<void(Application&)> setup_;
  CommandTable program_commands_;
};

class Application {
 public:
  ~Application();
  // Opens window "main", runs the setup step and the event loop; answers the loop's exit code.
  int run();

  AppHandle& handle() { return *handle_; }
  const AppContext& context() const { return context_; }
  GtkWindow* window() const { return window_; }
  WebKitWebView* webview() const { return webview_; }
  WebKitWebContext* web_context() const { return web_context_; }
  Host& host();
  const std::vector<std::string>& launch_args() const { return launch_args_; }
  bool automation() const { return automation_; }

  void on_window_created(std::function<void(Application&)> fn) { window_created_.push_back(std::move(fn)); }
  void on_exit(std::function<void(Application&)> fn) { exit_hooks_.push_back(std::move(fn)); }
  // Ends the event loop with code (window close ends it with 0).
  void exit(int code);

  // The start address of the interface and the check that a page is the program's own.
  std::string start_url() const;
  bool is_local_page(const char* uri) const;

 private:
  friend class AppBuilder;
  friend struct ApplicationAccess;
  Application() = default;
  void create_window();

  AppContext context_;
  std::unique_ptr<StateRegistry> states_;
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<FsScope> fs_scope_;
  std::unique_ptr<Host> host_;
  std::unique_ptr<AppHandle> handle_;
  std::unique_ptr<Invoker> invoker_;
  CommandTable facility_commands_;
  std::function<void(Application&)> setup_;
  std::vector<std::function<void(Application&)>> window_created_, exit_hooks_;
  std::vector<std::string> launch_args_;
  bool automation_ = false;
  int exit_code_ = 0;
  GtkWindow* window_ = nullptr;
  WebKitWebView* webview_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
};

}  // namespace velmar::fw::gui

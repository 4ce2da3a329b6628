#include "framework/gtk/application.hpp"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "framework/acl.hpp"
#include "framework/gtk/body_calls.hpp"
#include "framework/gtk/glib_owned.hpp"
#include "framework/gtk/message_bridge.hpp"
#include "framework/gtk/scheme_handler.hpp"
#include "framework/gtk/webview_host.hpp"
#include "framework/gtk/web_process_memory.hpp"
#include "framework/launch_args.hpp"
#include "framework/paths.hpp"

namespace velmar::fw::gui {

extern const char* const kIpcInitScript;
// Where the bridge script holds the address and the token of the calls that carry bytes.
constexpr const char* kCallUrlMark = "__VELMAR_CALL_URL__";
constexpr const char* kCallTokenMark = "__VELMAR_CALL_TOKEN__";

AppBuilder::AppBuilder() : states_(std::make_unique<StateRegistry>()) {}

AppBuilder& AppBuilder::plugin(Facility facility) {
  facilities_.push_back(std::move(facility));
  return *this;
}

AppBuilder& AppBuilder::setup(std::function<void(Application&)> step) {
  setup_ = std::move(step);
  return *this;
}

AppBuilder& AppBuilder::commands(CommandTable program) {
  program_commands_ = std::move(program);
  return *this;
}

std::unique_ptr<Application> AppBuilder::build(AppContext context) {
  std::unique_ptr<Application> app(new Application());
  app->context_ = std::move(context);
  app->states_ = std::move(states_);
  app->launch_args_ = fw::launch_args();
  app->automation_ = std::find(app->launch_args_.begin() + (app->launch_args_.empty() ? 0 : 1),
                               app->launch_args_.end(), "--automation") != app->launch_args_.end();
  unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  app->runtime_ = std::make_unique<Runtime>(cores, 32);
  auto paths = app_paths_for(app->context_.identifier);
  app->fs_scope_ = std::make_unique<FsScope>(paths.local_data);
  app->host_ = std::make_unique<WebviewHost>();
  app->handle_ = std::make_unique<AppHandle>(*app->host_, *app->runtime_, *app->states_, *app->fs_scope_, paths);
  app->setup_ = std::move(setup_);
  app->invoker_ =
      std::make_unique<Invoker>(*app->handle_, Acl::capability(), std::move(program_commands_), app->facility_commands_);

  for (auto& facility : facilities_) {
    FacilitySetup setup{*app, app->facility_commands_};
    try {
      if (facility.init) facility.init(setup);
    } catch (const std::exception& e) {
      throw std::runtime_error("failed to initialize plugin `" + facility.name + "`: " + e.what());
    }
  }
  return app;
}

Application::~Application() = default;

Host& Application::host() { return *host_; }

std::string Application::start_url() const { return context_.scheme + "://" + context_.host + "/"; }

bool Application::is_local_page(const char* uri) const {
  if (!uri) return false;
  std::string origin = context_.scheme + "://" + context_.host;
  std::string_view u(uri);
  return u == origin || u.rfind(origin + "/", 0) == 0;
}

void Application::exit(int code) {
  exit_code_ = code;
  if (window_) {
    GtkWindow* w = window_;
    window_ = nullptr;
    gtk_widget_destroy(GTK_WIDGET(w));
  }
  gtk_main_quit();
}

namespace {

GRef<GdkPixbuf> icon_pixbuf(const AppContext& ctx) {
  auto* copy = new std::vector<std::uint8_t>(ctx.icon_rgba);
  return GRef<GdkPixbuf>(gdk_pixbuf_new_from_data(
      copy->data(), GDK_COLORSPACE_RGB, TRUE, 8, ctx.icon_size, ctx.icon_size, ctx.icon_size * 4,
      [](guchar*, gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, copy));
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Application*>(data)->webview();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  const auto& package = static_cast<Application*>(data)->context().package;
  GOwnedBy<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), package.product_name.c_str());
  webkit_application_info_set_version(info.get(), package.version.major, package.version.minor,
                                      package.version.patch);
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Pages never open windows of their own; external links go to the desktop through the opener.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// The boot goes on for a moment after the page itself has loaded (modules, the database); the
// heap is trimmed once that has settled.
constexpr guint kTrimAfterLoadSeconds = 5;

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_timeout_add_seconds(kTrimAfterLoadSeconds, +[](gpointer) -> gboolean {
    release_free_heap();
    return G_SOURCE_REMOVE;
  }, nullptr);
}

}  // namespace

void Application::create_window() {
  const auto& wc = context_.window;
  const auto& paths = handle_->paths();

  // Website data (IndexedDB "velmar", localStorage) persists under the application's data folder.
  GRef<WebKitWebsiteDataManager> data_manager(webkit_website_data_manager_new(
      "base-data-directory", paths.webview_data().c_str(), "base-cache-directory", paths.webview_cache().c_str(),
      nullptr));
  // The web process keeps WebKit's own memory pressure levels (measured against the machine's
  // memory): a limit of its own of 150 MB freed nothing at idle that stays freed, and with a large
  // collection the process sits above it, so every large build (the sync document) ran under
  // pressure, collecting over and over (the sync document of 50,000 tracks was ready
  // in 1.4 to 2.0 s with the limit, in 0.9 to 1.2 s without it).
  web_context_ = webkit_web_context_new_with_website_data_manager(data_manager.get());
  webkit_web_context_set_sandbox_enabled(web_context_, TRUE);
  // The bridge script learns the token of this run's byte calls; nothing else in the page can.
  const std::string call_token = make_body_call_token();
  register_app_scheme(web_context_, context_.scheme, [this, call_token](WebKitURISchemeRequest* request) {
    serve_body_call(request, *this, *invoker_, call_token);
  });
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  GRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
  std::string bridge_script = kIpcInitScript;
  bridge_script.replace(bridge_script.find(kCallTokenMark), std::strlen(kCallTokenMark), call_token);
  // The program's own origin, whatever page shows: the token never goes to another server.
  bridge_script.replace(bridge_script.find(kCallUrlMark), std::strlen(kCallUrlMark), start_url() + (kBodyCallPath + 1));
  GOwnedBy<WebKitUserScript, webkit_user_script_unref> script(webkit_user_script_new(
      bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
      nullptr));
  webkit_user_content_manager_add_script(content.get(), script.get());
  connect_message_bridge(content.get(), *this, *invoker_);

  webview_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                          content.get(), "is-controlled-by-automation", automation_ ? TRUE : FALSE,
                                          nullptr));
  content.reset();
  static_cast<WebviewHost*>(host_.get())->set_view(webview_);
  WebKitSettings* settings = webkit_web_view_get_settings(webview_);
  webkit_settings_set_enable_developer_extras(settings, automation_ ? TRUE : FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  // A page kept in the back/forward cache keeps its IndexedDB transactions alive, and the next
  // page's writes to the same database then wait forever; the interface routes on the client anyway.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  paint_without_compositing(settings);
  g_signal_connect(webview_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(webview_, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect_swapped(webview_, "close", G_CALLBACK(+[](Application* self) { self->exit(0); }), this);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, wc.title.c_str());
  gtk_window_set_default_size(window_, wc.width, wc.height);
  GdkGeometry hints{};
  hints.min_width = wc.min_width;
  hints.min_height = wc.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window_, wc.resizable);
  gtk_window_set_decorated(window_, wc.decorations);
  gtk_window_set_icon(window_, icon_pixbuf(context_).get());
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(webview_));
  g_signal_connect_swapped(window_, "destroy", G_CALLBACK(+[](Application* self) {
                             self->window_ = nullptr;
                             gtk_main_quit();
                           }),
                           this);

  for (auto& fn : window_created_) fn(*this);
  webkit_web_view_load_uri(webview_, start_url().c_str());
  if (wc.visible) gtk_widget_show_all(GTK_WIDGET(window_));
  if (wc.focus) gtk_window_present(window_);
}

int Application::run() {
  create_window();
  if (setup_) {
    try {
      setup_(*this);
    } catch (const std::exception& e) {
      std::cerr << "Failed to setup app: error encountered during setup hook: " << e.what() << std::endl;
      return 1;
    }
  }
  gtk_main();
  for (auto& fn : exit_hooks_) {
    try {
      fn(*this);
    } catch (const std::exception& e) {
      std::cerr << "exit hook failed: " << e.what() << std::endl;
    }
  }
  return exit_code_;
}

}  // namespace velmar::fw::gui
